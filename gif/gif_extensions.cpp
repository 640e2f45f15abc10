/*
 * Reads and writes the extension blocks that stand before a frame's image data or the trailer. The
 * list reader looks ahead at the label, and for application blocks at the signature, to pick a
 * class from two registries; it then steps back to the introducer so that the chosen object reads
 * the whole block itself. Loading and saving run base first: introducer and label, then the
 * class's own fields, then its sub-blocks, if it has them. Graphic control objects also write to
 * their frame, which holds a pointer to one of them and a transparency flag, so the frame must
 * outlive them.
 */
#include "gif/gif_extensions.h"

#include <algorithm>

#include "gif/gif_errors.h"
#include "gif/gif_image.h"
#include "gif/gif_stream_io.h"
#include "gif/gif_sub_image.h"

namespace tolvo {

namespace {

template <class T>
std::unique_ptr<TGIFExtension> CreateExtension(TGIFSubImage* frame) {
  return std::make_unique<T>(frame);
}

// Skips in extensions never go past the end, so a length byte that promises more than the
// file holds cannot put the stream beyond its data.
constexpr TSkipOverrun kExtensionSkip = TSkipOverrun::ovStopAtEnd;

bool ReadOneByte(TStream& stream, std::uint8_t& value) { return stream.Read(&value, 1) == 1; }

constexpr TAppSignatureRec NetscapeSignature = TAppSignatureRec::FromText("NETSCAPE2.0");
constexpr TAppSignatureRec AnimExtsSignature = TAppSignatureRec::FromText("ANIMEXTS1.0");

}  // namespace

// ---- TGIFExtension

TGIFExtension::TGIFExtension(TGIFSubImage* ownerFrame)
    : TGIFItem(ownerFrame != nullptr ? ownerFrame->OwnerImage() : nullptr),
      FOwnerFrame(ownerFrame) {}

void TGIFExtension::SaveToStream(TStream& stream) {
  WriteByteTo(stream, ExtensionIntroducer);
  WriteByteTo(stream, ExtensionLabel());
}

void TGIFExtension::LoadFromStream(TStream& stream) {
  // The expected label comes from the object's own class record, so one check serves the
  // subclasses: a comment object expects 0xFE and refuses a block labeled 0xF9.
  if (ReadIntroducer(stream) != ExtensionLabel()) RaiseGifError(gif_msg::ExtensionInstanceMismatch);
}

std::uint8_t TGIFExtension::ReadIntroducer(TStream& stream) {
  std::uint8_t bytes[2];
  ReadExactly(stream, bytes, 2);
  if (bytes[0] != ExtensionIntroducer) RaiseGifError(gif_msg::InvalidExtensionIntroducer);
  return bytes[1];
}

const TGIFExtensionClass* TGIFExtension::RefineClass(const TGIFExtensionClass& self, TStream&) {
  return &self;
}

// ---- TGIFGraphicControlExtension

const TGIFExtensionClass& TGIFGraphicControlExtension::Class() {
  // The static gives one record per class, and its address serves as the class's identity: the
  // registries store it and FindExtensionClass compares it.
  static const TGIFExtensionClass info{"TGIFGraphicControlExtension", 0xF9,
                                       &CreateExtension<TGIFGraphicControlExtension>,
                                       &TGIFExtension::RefineClass};
  return info;
}

TGIFGraphicControlExtension::TGIFGraphicControlExtension(TGIFSubImage* ownerFrame)
    : TGIFExtension(ownerFrame) {
  // The record carries its own length byte and is written raw, so the length has to be in place
  // before a newly made object is saved.
  FControlData.SetDataLength(4);
  if (ownerFrame != nullptr && ownerFrame->FControlExtension == nullptr)
    ownerFrame->FControlExtension = this;
}

TGIFGraphicControlExtension::~TGIFGraphicControlExtension() {
  TGIFSubImage* frame = OwnerFrame();
  if (frame == nullptr) return;
  if (IsTransparent()) frame->FHasTransparency = false;
  // Cleared just when it points here; a second control extension going away must leave the frame's
  // link to the first intact.
  if (frame->FControlExtension == this) frame->FControlExtension = nullptr;
}

void TGIFGraphicControlExtension::SaveToStream(TStream& stream) {
  TGIFExtension::SaveToStream(stream);
  stream.WriteBuffer(FControlData.Bytes);
}

void TGIFGraphicControlExtension::LoadFromStream(TStream& stream) {
  TGIFExtension::LoadFromStream(stream);
  std::uint8_t body[TControlExtRec::Size];
  // The clamp treats a negative result as nothing read, since copy_n needs a valid count. After 3
  // bytes, say, the first 3 replace the record's and the others keep their previous values.
  const std::int64_t got = std::max<std::int64_t>(0, stream.Read(body, TControlExtRec::Size));
  std::copy_n(body, got, FControlData.Bytes.begin());
  if (got < TControlExtRec::Size) {
    ReportWarning(kWarningSeverity, gif_msg::PrematureEndOfData);
  } else if (IsTransparent() && OwnerFrame() != nullptr) {
    OwnerFrame()->FHasTransparency = true;
  }
}

void TGIFGraphicControlExtension::SetIsTransparent(bool value) {
  FControlData.SetTransparent(value);
  if (OwnerFrame() != nullptr) OwnerFrame()->FHasTransparency = value;
}

void TGIFGraphicControlExtension::SetTransparentIndex(std::uint8_t value) {
  if (OwnerFrame() != nullptr) {
    const int count = OwnerFrame()->EffectiveColorMap().EntryCount();
    // An empty table skips the check, so an index can be set before the colors exist. With 4
    // entries, 3 is accepted while 4 warns and becomes 0.
    if (count > 0 && value >= count) {
      ReportWarning(kWarningSeverity, gif_msg::InvalidColorIndex);
      value = 0;
    }
  }
  FControlData.SetTransparentIndex(value);
}

void TGIFGraphicControlExtension::SetDisposalMethod(std::uint8_t value) {
  FControlData.SetDisposal(value);
}

TColor TGIFGraphicControlExtension::TransparentColor() const {
  if (OwnerFrame() == nullptr) RaiseGifError(gif_msg::ColorTableEmpty);
  return OwnerFrame()->EffectiveColorMap().ColorAt(TransparentIndex());
}

// ---- TGIFTextExtension

const TGIFExtensionClass& TGIFTextExtension::Class() {
  static const TGIFExtensionClass info{
      "TGIFTextExtension", 0x01, &CreateExtension<TGIFTextExtension>, &TGIFExtension::RefineClass};
  return info;
}

TGIFTextExtension::TGIFTextExtension(TGIFSubImage* ownerFrame) : TGIFExtension(ownerFrame) {
  FPlainTextData.SetDataLength(12);
}

void TGIFTextExtension::SaveToStream(TStream& stream) {
  TGIFExtension::SaveToStream(stream);
  stream.WriteBuffer(FPlainTextData.Bytes);
  WriteStringsAsSubBlocks(stream, FTextLines);
}

void TGIFTextExtension::LoadFromStream(TStream& stream) {
  TGIFExtension::LoadFromStream(stream);
  ReadExactly(stream, FPlainTextData.Bytes.data(), TPlainTextRec::Size);
  ReadStringsFromSubBlocks(stream, FTextLines);
}

// ---- TGIFCommentExtension

const TGIFExtensionClass& TGIFCommentExtension::Class() {
  static const TGIFExtensionClass info{"TGIFCommentExtension", 0xFE,
                                       &CreateExtension<TGIFCommentExtension>,
                                       &TGIFExtension::RefineClass};
  return info;
}

void TGIFCommentExtension::SaveToStream(TStream& stream) {
  TGIFExtension::SaveToStream(stream);
  WriteStringsAsSubBlocks(stream, FCommentLines);
}

void TGIFCommentExtension::LoadFromStream(TStream& stream) {
  TGIFExtension::LoadFromStream(stream);
  ReadStringsFromSubBlocks(stream, FCommentLines);
}

// ---- TGIFApplicationExtension

const TGIFExtensionClass& TGIFApplicationExtension::Class() {
  static const TGIFExtensionClass info{"TGIFApplicationExtension", 0xFF,
                                       &CreateExtension<TGIFApplicationExtension>,
                                       &TGIFApplicationExtension::RefineClass};
  return info;
}

// Answering through a signature leaves the stream after it, so the next call looks at the first
// sub-block. For a NETSCAPE2.0 block the first call reads the length 11 and the signature and
// gives TGIFAppExtNSLoop; the second reads the loop sub-block's length 3, steps back and answers
// self, which ends the search.
const TGIFExtensionClass* TGIFApplicationExtension::RefineClass(const TGIFExtensionClass& self,
                                                                TStream& stream) {
  const std::int64_t start = stream.Position();
  std::uint8_t length = 0;
  if (!ReadOneByte(stream, length)) return nullptr;
  if (length == 10) {
    std::uint8_t bytes[10];
    if (stream.Read(bytes, 10) != 10) return nullptr;
    return &TGIFUnknownAppExtension::Class();
  }
  if (length >= 11) {
    TAppSignatureRec signature;
    if (stream.Read(signature.Bytes.data(), TAppSignatureRec::Size) != TAppSignatureRec::Size) {
      stream.SetPosition(start);
      return &self;
    }
    const TGIFExtensionClass* found = AppExtensionClasses().ClassForSignature(signature);
    return found != nullptr ? found : &TGIFUnknownAppExtension::Class();
  }
  stream.SetPosition(start);
  return &self;
}

void TGIFApplicationExtension::SaveToStream(TStream& stream) {
  TGIFExtension::SaveToStream(stream);
  WriteByteTo(stream, TAppSignatureRec::Size);
  stream.WriteBuffer(FAppSignature.Bytes);
  WriteAppData(stream);
}

void TGIFApplicationExtension::LoadFromStream(TStream& stream) {
  TGIFExtension::LoadFromStream(stream);
  const std::uint8_t length = ReadByteFrom(stream);
  if (length < 10) RaiseGifError(gif_msg::UnsupportedApplicationBlockSize);
  // A 10-byte signature gets a zero as its eleventh byte, so no stale byte remains there.
  // SaveToStream writes 11 bytes in either case.
  if (length == 10) {
    ReadExactly(stream, FAppSignature.Bytes.data(), 10);
    FAppSignature.Bytes[10] = 0;
  } else {
    ReadExactly(stream, FAppSignature.Bytes.data(), TAppSignatureRec::Size);
    // A length of 14 gives 11 signature bytes and 3 skipped ones. Those are not kept, and saving
    // writes a length of 11.
    SkipBytes(stream, length - TAppSignatureRec::Size, kExtensionSkip);
  }
  ReadAppData(stream);
}

void TGIFApplicationExtension::WriteAppData(TStream& stream) { WriteByteTo(stream, 0); }

void TGIFApplicationExtension::ReadAppData(TStream& stream) {
  SkipSubBlocks(stream, kExtensionSkip);
}

// ---- TGIFUnknownAppExtension

const TGIFExtensionClass& TGIFUnknownAppExtension::Class() {
  static const TGIFExtensionClass info{"TGIFUnknownAppExtension", 0xFF,
                                       &CreateExtension<TGIFUnknownAppExtension>,
                                       &TGIFApplicationExtension::RefineClass};
  return info;
}

void TGIFUnknownAppExtension::WriteAppData(TStream& stream) {
  for (const auto& block : FRawBlocks) {
    // An empty block would read back as the terminator and cut the extension short.
    if (block->ByteCount() == 0) continue;
    WriteByteTo(stream, block->ByteCount());
    stream.WriteBuffer(block->Bytes());
  }
  WriteByteTo(stream, 0);
}

void TGIFUnknownAppExtension::ReadAppData(TStream& stream) {
  FRawBlocks.clear();
  ForEachSubBlock(stream, [&](std::uint8_t length) {
    // Sized up front because ReadExactly fills existing bytes; the block joins the list after the
    // read, so a read that raises adds nothing.
    auto block = std::make_unique<TGIFBlock>(length);
    ReadExactly(stream, block->Bytes().data(), length);
    FRawBlocks.push_back(std::move(block));
  });
}

// ---- TGIFAppExtNSLoop

const TGIFExtensionClass& TGIFAppExtNSLoop::Class() {
  static const TGIFExtensionClass info{"TGIFAppExtNSLoop", 0xFF, &CreateExtension<TGIFAppExtNSLoop>,
                                       &TGIFApplicationExtension::RefineClass};
  return info;
}

TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFSubImage* ownerFrame)
    : TGIFApplicationExtension(ownerFrame) {
  // A new object saves as NETSCAPE2.0; loading overwrites the signature, so a block read as
  // ANIMEXTS1.0 is saved under that name.
  AppSignature() = NetscapeSignature;
}

void TGIFAppExtNSLoop::WriteAppData(TStream& stream) {
  // Length 3, id 1, then the count with its low byte first: a count of 5 gives 3, 1, 5, 0.
  std::uint8_t loop[4] = {3, 1, 0, 0};
  le::WriteU16(&loop[2], FLoopCount);
  stream.WriteBuffer(loop, 4);
  // Zero stands for no hint and is the field's initial value, so leaving the sub-block out reads
  // back the same in a new object.
  if (FBufferHint != 0) {
    std::uint8_t buffer[6] = {5, 2, 0, 0, 0, 0};
    le::WriteU32(&buffer[2], FBufferHint);
    stream.WriteBuffer(buffer, 6);
  }
  WriteByteTo(stream, 0);
}

void TGIFAppExtNSLoop::ReadAppData(TStream& stream) {
  std::uint8_t length = 0;
  std::uint8_t idByte = 0;
  // A missing byte where a sub-block or its id should start ends the data.
  while (ReadOneByte(stream, length) && length != 0 && ReadOneByte(stream, idByte)) {
    // length counts the id byte, so one less remains. The two known cases then lower rest by what
    // they read: a loop sub-block of length 5 uses 2 bytes and skips 2, while an unfamiliar id of
    // length 4 skips all 3.
    int rest = length - 1;
    // The low three bits alone select the case, so an id of 0x41 is read as 1.
    switch (idByte & 0x07) {
      case 1: {
        if (length - 1 < 2) RaiseGifError(gif_msg::InvalidGIFData);
        std::uint8_t bytes[2];
        ReadExactly(stream, bytes, 2);
        FLoopCount = le::ReadU16(bytes);
        rest = length - 3;
        break;
      }
      case 2: {
        if (length - 1 < 4) RaiseGifError(gif_msg::InvalidGIFData);
        std::uint8_t bytes[4];
        ReadExactly(stream, bytes, 4);
        FBufferHint = le::ReadU32(bytes);
        rest = length - 5;
        break;
      }
      default:
        break;
    }
    if (rest > 0) SkipBytes(stream, rest, kExtensionSkip);
  }
}

// ---- TGIFExtensionList

std::unique_ptr<TGIFExtension> TGIFExtensionList::Remove(const TGIFExtension* extension) {
  return std::unique_ptr<TGIFExtension>(
      static_cast<TGIFExtension*>(RemoveItem(extension).release()));
}

void TGIFExtensionList::LoadFromStream(TStream& stream, TGIFSubImage* frame) {
  std::uint8_t byte = 0;
  if (!ReadOneByte(stream, byte)) return;
  // Each turn starts with the block's first byte already consumed, so the exits on a byte that
  // starts no extension step back to leave it for the caller.
  for (;;) {
    if (byte == ImageIntroducer || byte == TrailerByte) {
      stream.Seek(-1, TSeekOrigin::soCurrent);
      return;
    }
    if (byte != ExtensionIntroducer) {
      ReportWarning(kWarningSeverity, gif_msg::InvalidExtensionIntroducer);
      stream.Seek(-1, TSeekOrigin::soCurrent);
      return;
    }
    const TGIFExtensionClass* extensionClass = FindExtensionClass(stream);
    if (extensionClass == nullptr) RaiseGifError(gif_msg::UnknownExtensionType);
    stream.Seek(-1, TSeekOrigin::soCurrent);
    // A control extension may link itself to the frame here. If loading raises, the object is
    // destroyed and its destructor undoes the link; the list receives the object after
    // LoadFromStream has returned.
    std::unique_ptr<TGIFExtension> extension = extensionClass->Create(frame);
    extension->LoadFromStream(stream);
    Add(std::move(extension));
    if (!ReadOneByte(stream, byte)) return;
  }
}

// ---- registries

TExtensionList::TExtensionList() {
  FEntries.emplace_back(TGIFTextExtension::Class().Label, &TGIFTextExtension::Class());
  FEntries.emplace_back(TGIFGraphicControlExtension::Class().Label,
                        &TGIFGraphicControlExtension::Class());
  FEntries.emplace_back(TGIFCommentExtension::Class().Label, &TGIFCommentExtension::Class());
  FEntries.emplace_back(TGIFApplicationExtension::Class().Label,
                        &TGIFApplicationExtension::Class());
}

const TGIFExtensionClass* TExtensionList::ClassForLabel(std::uint8_t label) const {
  for (auto entry = FEntries.rbegin(); entry != FEntries.rend(); ++entry)
    if (entry->first == label) return entry->second;
  return nullptr;
}

TAppExtensionList::TAppExtensionList() {
  FEntries.emplace_back(NetscapeSignature, &TGIFAppExtNSLoop::Class());
  FEntries.emplace_back(AnimExtsSignature, &TGIFAppExtNSLoop::Class());
}

const TGIFExtensionClass* TAppExtensionList::ClassForSignature(
    const TAppSignatureRec& signature) const {
  for (auto entry = FEntries.rbegin(); entry != FEntries.rend(); ++entry)
    if (entry->first == signature) return entry->second;
  return nullptr;
}

const TExtensionList& ExtensionClasses() {
  // A local static is built at the first call, once even with several threads, so the registry
  // does not depend on the order in which other statics are initialized.
  static const TExtensionList registry;
  return registry;
}

const TAppExtensionList& AppExtensionClasses() {
  static const TAppExtensionList registry;
  return registry;
}

const TGIFExtensionClass* FindExtensionClass(TStream& stream) {
  const std::int64_t start = stream.Position();
  std::uint8_t label = 0;
  const TGIFExtensionClass* found = nullptr;
  if (ReadOneByte(stream, label)) {
    found = ExtensionClasses().ClassForLabel(label);
    // Each step that changes the answer has consumed at least 11 bytes, so this ends.
    while (found != nullptr) {
      // The record is passed to its own function because a plain function pointer has no object to
      // work on. Text, control and comment blocks settle on the first turn, as their function
      // answers self.
      const TGIFExtensionClass* refined = found->RefineClass(*found, stream);
      if (refined == found) break;
      found = refined;
    }
  }
  // Refining may have read past the label and signature; the position is restored for a null
  // result too.
  stream.SetPosition(start);
  return found;
}

}  // namespace tolvo
