/*
 * Reads, writes, copies and clears the start of a GIF file: six signature bytes, the screen
 * descriptor and an optional global color table. The descriptor's packed byte ties the parts
 * together, as its table flag decides whether loading and saving touch the table at all. Saving
 * therefore takes the version from the image's frames, recomputes the packed byte from the tables
 * in memory, and only then writes.
 */
#include "gif/gif_header.h"

#include <cctype>

#include "gif/gif_errors.h"
#include "gif/gif_image.h"
#include "gif/gif_stream_io.h"

namespace tolvo {

namespace {

// Gives null for fvUnknown, which SaveToStream turns into an error before it writes a byte.
constexpr const char* VersionText(TGIFFormatVersion version) {
  switch (version) {
    case TGIFFormatVersion::fv87a:
      return "87a";
    case TGIFFormatVersion::fv89a:
      return "89a";
    case TGIFFormatVersion::fvUnknown:
      break;
  }
  return nullptr;
}

// Looks at the three letters only; the version bytes that follow are left unchecked. The bytes are
// unsigned, which keeps them in the range std::toupper accepts.
bool IsGifSignature(const std::uint8_t* bytes) {
  return std::toupper(bytes[0]) == 'G' && std::toupper(bytes[1]) == 'I' &&
         std::toupper(bytes[2]) == 'F';
}

}  // namespace

TGIFHeader::TGIFHeader(TGIFImage* ownerImage) : TGIFItem(ownerImage), FGlobalColors(this) {
  Clear();
}

void TGIFHeader::Assign(const TPersistent* source) {
  if (const auto* header = dynamic_cast<const TGIFHeader*>(source)) {
    if (header == this) return;
    FGlobalColors.Assign(&header->FGlobalColors);
    FScreenDescriptor = header->FScreenDescriptor;
  } else if (const auto* colors = dynamic_cast<const TGIFColorMap*>(source)) {
    // Drops the old descriptor too, since its size and flags belonged to the former content. The
    // table flag is set again by UpdatePackedBits.
    Clear();
    FGlobalColors.Assign(colors);
  } else {
    TGIFItem::Assign(source);
  }
}

TGIFFormatVersion TGIFHeader::RequiredVersion() const {
  if (FGlobalColors.UsageSorted() || FScreenDescriptor.AspectByte() != 0)
    return TGIFFormatVersion::fv89a;
  return TGIFFormatVersion::fv87a;
}

void TGIFHeader::Clear() {
  FGlobalColors.Reset();
  FScreenDescriptor = TScreenDescriptorRec{};
}

void TGIFHeader::UpdatePackedBits() {
  TGIFImage* image = OwnerImage();
  const int resolution = image != nullptr ? image->MaxColorResolution() : ColorResolution();
  const int bitsPerPixel = image != nullptr ? image->MaxBitsPerPixel() : BitsPerPixel();
  using Rec = TScreenDescriptorRec;
  int packed = 0;
  if (FGlobalColors.EntryCount() > 0) {
    packed |= Rec::kGlobalTableFlag;
    if (FGlobalColors.UsageSorted()) packed |= Rec::kSortedFlag;
  }
  // Without any color table the depth is 0 and both fields become (0 - 1) & 7 = 7.
  packed |= static_cast<int>((static_cast<unsigned>(resolution) << Rec::kColorResolutionShift) &
                             Rec::kColorResolutionMask);
  // The size field must describe the table that is written, as a reader takes the entry count from
  // it. With a global depth of 4 and a frame depth of 8, the resolution field is 7 but the size
  // field is 3.
  if (FGlobalColors.EntryCount() > 0)
    packed |= (FGlobalColors.DepthBits() - 1) & Rec::kTableSizeMask;
  else
    packed |= (bitsPerPixel - 1) & Rec::kTableSizeMask;
  FScreenDescriptor.SetPackedBits(static_cast<std::uint8_t>(packed));
}

void TGIFHeader::SaveToStream(TStream& stream) {
  const TGIFFormatVersion version =
      OwnerImage() != nullptr ? OwnerImage()->FramesVersion() : TGIFFormatVersion::fvUnknown;
  const char* versionText = VersionText(version);
  if (versionText == nullptr) RaiseGifError(gif_msg::UnsupportedGIFVersion);
  UpdatePackedBits();
  const std::uint8_t signature[6] = {'G',
                                     'I',
                                     'F',
                                     static_cast<std::uint8_t>(versionText[0]),
                                     static_cast<std::uint8_t>(versionText[1]),
                                     static_cast<std::uint8_t>(versionText[2])};
  stream.WriteBuffer(signature, 6);
  stream.WriteBuffer(FScreenDescriptor.Bytes);
  if (FScreenDescriptor.HasGlobalTable()) FGlobalColors.SaveToStream(stream);
}

void TGIFHeader::LoadFromStream(TStream& stream) {
  // Kept because the second attempt starts 4 bytes after this point, not after the six bytes
  // already read: from 0, the first try covers bytes 0 to 5 and the second 4 to 9.
  const std::int64_t start = stream.Position();
  std::uint8_t signature[6];
  ReadExactly(stream, signature, 6);
  if (!IsGifSignature(signature)) {
    // Some containers put four bytes of their own in front of the file.
    stream.SetPosition(start + 4);
    ReadExactly(stream, signature, 6);
    if (!IsGifSignature(signature)) RaiseGifError(gif_msg::InvalidGIFSignature);
  }
  ReadExactly(stream, FScreenDescriptor.Bytes.data(), TScreenDescriptorRec::Size);
  // The entry count comes from the descriptor just read. Without the flag the table is emptied, so
  // colors of an earlier load do not linger.
  if (FScreenDescriptor.HasGlobalTable())
    FGlobalColors.LoadFromStream(stream, FScreenDescriptor.GlobalTableEntryCount());
  else
    FGlobalColors.Reset();
}

TColor TGIFHeader::BackgroundColor() {
  return FGlobalColors.ColorAt(FScreenDescriptor.BackgroundIndex());
}

}  // namespace tolvo
