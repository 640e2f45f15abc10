// giflib as a second opinion on the reader: the same bytes decoded by giflib and by the
// model, frame by frame (rectangle, interlace flag and index pixels in display order).
// Shared by the corpus test and the differential fuzz target; giflib serves only as an
// oracle and never enters the codec.
//
// Where the two readers knowingly differ, CompareWithGiflib explains instead of failing.
// Those rules, in one place (TGiflibVerdict):
// - gvDamagedData: the model warned while reading (short or broken image data, padding,
//   a bad trailer, an unknown block): it keeps what it could decode and fills the rest,
//   where giflib may have decoded the same bytes differently or stopped.
// - gvTrailingExtensions: extensions after the last image, which the model keeps in one
//   more frame of its own and giflib keeps without an image; all frames before agree.
// - gvExtensionAbort: the model stops the whole load at an extension it refuses: a label it
//   does not know ("Unknown extension type"), an application block whose signature is not
//   11 bytes ("Unsupported Application Extension block size"), or a NETSCAPE looping
//   sub-block too short for its id ("Invalid GIF data"); giflib skips such blocks.
// - gvCodeBeyondTable: image data holding an LZW code above the next free code. The model
//   takes such a code like the next free code and warns (so a difference it makes is
//   gvDamagedData); giflib builds its string from whatever the table holds there, so the
//   pixels from that code on may differ. Without the warning this rule covers such a code
//   the model never decodes, after a frame's last pixel.
// - gvFixedBlockSize: a graphic control extension whose block size byte is not 4 or whose
//   4-byte block is not followed by the terminator, or a plain text extension whose header
//   block is not 12 bytes. The model reads such an extension as
//   its fixed record, whatever that byte says (and refuses a file that ends inside it); giflib
//   reads a sub-block of that size, and the blocks after it, images included, may be read
//   otherwise.
// - gvSmallCodeSize: image data whose LZW minimum code size is 0 or 1, which GIF does not
//   allow: the two decoders widen their codes at other points, so the pixels may differ.
// - gvLimit: a frame beyond the pixel limits the caller set (the model raises
//   EOutOfMemory; giflib is not asked to decode it).
// Everything else where giflib decodes without error must agree exactly (gvAgree).
#pragma once

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gif/gif_image.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace tolvo {

namespace giflib_oracle {

struct TDecodedFrame {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  bool Interlaced = false;
  std::vector<std::uint8_t> Pixels;  // display order, Width * Height bytes
};

struct TDecodedFile {
  bool Ok = false;         // the reader finished without an error
  bool OverLimit = false;  // a frame was larger than the limit and was not decoded
  bool ExtensionAfterLastFrame = false;
  std::string Error;
  std::vector<TDecodedFrame> Frames;
};

// Display-order row of the pass-order row index `row` of an interlaced frame of height h.
inline int InterlacedRow(int row, int height) {
  static constexpr int kStart[] = {0, 4, 2, 1};
  static constexpr int kStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    const int rows =
        kStart[pass] >= height ? 0 : (height - kStart[pass] + kStep[pass] - 1) / kStep[pass];
    if (row < rows) return kStart[pass] + row * kStep[pass];
    row -= rows;
  }
  return -1;
}

// Decodes with giflib record by record (not DGifSlurp, so a frame over maxFramePixels is
// refused before giflib allocates it).
inline TDecodedFile DecodeWithGiflib(std::span<const std::uint8_t> bytes,
                                     std::int64_t maxFramePixels) {
  struct Reader {
    std::span<const std::uint8_t> Bytes;
    std::size_t Position = 0;
  } reader{bytes};
  const InputFunc read = [](GifFileType* gif, GifByteType* buffer, int count) -> int {
    auto* r = static_cast<Reader*>(gif->UserData);
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(count, 0)),
                                                r->Bytes.size() - r->Position);
    if (n > 0) std::memcpy(buffer, r->Bytes.data() + r->Position, n);
    r->Position += n;
    return static_cast<int>(n);
  };
  TDecodedFile result;
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, read, &error);
  if (gif == nullptr) {
    result.Error = GifErrorString(error) != nullptr ? GifErrorString(error) : "open";
    return result;
  }
  const auto fail = [&](const char* where) {
    const char* text = GifErrorString(gif->Error);
    result.Error = std::string(where) + ": " + (text != nullptr ? text : "?");
  };
  bool done = false;
  while (!done) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) != GIF_OK) {
      fail("record");
      break;
    }
    switch (type) {
      case IMAGE_DESC_RECORD_TYPE: {
        if (DGifGetImageDesc(gif) != GIF_OK) {
          fail("descriptor");
          done = true;
          break;
        }
        result.ExtensionAfterLastFrame = false;
        TDecodedFrame frame;
        frame.Left = gif->Image.Left;
        frame.Top = gif->Image.Top;
        frame.Width = gif->Image.Width;
        frame.Height = gif->Image.Height;
        frame.Interlaced = gif->Image.Interlace;
        const std::int64_t pixels = std::int64_t{frame.Width} * frame.Height;
        if (pixels > maxFramePixels) {
          result.OverLimit = true;
          done = true;
          break;
        }
        frame.Pixels.assign(static_cast<std::size_t>(pixels), 0);
        std::vector<GifPixelType> line(static_cast<std::size_t>(std::max(frame.Width, 1)));
        bool ok = true;
        for (int row = 0; row < frame.Height && ok; ++row) {
          ok = DGifGetLine(gif, line.data(), frame.Width) == GIF_OK;
          if (!ok) break;
          const int target = frame.Interlaced ? InterlacedRow(row, frame.Height) : row;
          std::copy_n(line.begin(), frame.Width,
                      frame.Pixels.begin() + static_cast<std::ptrdiff_t>(target) * frame.Width);
        }
        if (!ok) {
          fail("image");
          done = true;
          break;
        }
        result.Frames.push_back(std::move(frame));
        break;
      }
      case EXTENSION_RECORD_TYPE: {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) != GIF_OK) {
          fail("extension");
          done = true;
          break;
        }
        while (block != nullptr) {
          if (DGifGetExtensionNext(gif, &block) != GIF_OK) {
            fail("extension");
            done = true;
            break;
          }
        }
        result.ExtensionAfterLastFrame = true;
        break;
      }
      case TERMINATE_RECORD_TYPE:
        result.Ok = true;
        done = true;
        break;
      default:
        result.Error = "record type";
        done = true;
        break;
    }
  }
  DGifCloseFile(gif, &error);
  return result;
}

struct TModelFile {
  TDecodedFile Decoded;
  std::vector<std::string> Warnings;
};

inline TModelFile DecodeWithModel(std::span<const std::uint8_t> bytes, std::int64_t maxFramePixels,
                                  std::int64_t maxImagePixels) {
  TModelFile result;
  TGIFImage image;
  image.MaxFramePixels = maxFramePixels;
  image.MaxImagePixels = maxImagePixels;
  image.OnCodecWarning = [&result](TObject*, std::uint8_t, const std::string& message) {
    result.Warnings.push_back(message);
  };
  TBytesStream input(bytes);
  try {
    image.LoadFromStream(input);
    result.Decoded.Ok = true;
  } catch (const EOutOfMemory& error) {
    result.Decoded.OverLimit = true;
    result.Decoded.Error = error.what();
  } catch (const Exception& error) {
    result.Decoded.Error = error.what();
  }
  for (int i = 0; i < image.Images().Count(); ++i) {
    const TGIFSubImage& frame = image.Images().Frames(i);
    TDecodedFrame decoded;
    decoded.Left = frame.Left();
    decoded.Top = frame.Top();
    decoded.Width = frame.Width();
    decoded.Height = frame.Height();
    decoded.Interlaced = frame.RowsInterlaced();
    if (frame.PixelData() != nullptr)
      decoded.Pixels.assign(frame.PixelData(), frame.PixelData() + frame.PixelDataSize());
    result.Decoded.Frames.push_back(std::move(decoded));
  }
  return result;
}

// Each image's LZW minimum code size and data, from a walk over the blocks (padding zeros
// skipped); the walk stops at the trailer or at anything it cannot follow.
struct TBlockScan {
  // Per image: its LZW minimum code size and its data, the sub-blocks joined.
  std::vector<std::pair<int, std::vector<std::uint8_t>>> Images;
  // A graphic control extension whose block size is not 4 or that does not end after it, or
  // a plain text extension whose header block is not 12 bytes.
  bool OddFixedBlock = false;
};

inline TBlockScan ScanBlocks(std::span<const std::uint8_t> bytes) {
  TBlockScan scan;
  std::vector<std::pair<int, std::vector<std::uint8_t>>>& images = scan.Images;
  if (bytes.size() < 13) return scan;
  std::size_t at = 13;
  if ((bytes[10] & 0x80) != 0) at += 3u * (2u << (bytes[10] & 7));
  const auto skipBlocks = [&](std::vector<std::uint8_t>* data) {
    while (at < bytes.size() && bytes[at] != 0) {
      const std::size_t length = bytes[at];
      const std::size_t end = std::min(bytes.size(), at + 1 + length);
      if (data != nullptr)
        data->insert(data->end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 1),
                     bytes.begin() + static_cast<std::ptrdiff_t>(end));
      at = at + 1 + length;
    }
    ++at;
  };
  while (at < bytes.size()) {
    const std::uint8_t block = bytes[at];
    if (block == 0x00) {
      ++at;
    } else if (block == 0x21) {
      const bool control = at + 2 < bytes.size() && bytes[at + 1] == 0xF9;
      const bool plainText = at + 2 < bytes.size() && bytes[at + 1] == 0x01;
      if ((control && (bytes[at + 2] != 4 || (at + 7 < bytes.size() && bytes[at + 7] != 0))) ||
          (plainText && bytes[at + 2] != 12))
        scan.OddFixedBlock = true;
      at += 2;
      skipBlocks(nullptr);
    } else if (block == 0x2C && at + 10 < bytes.size()) {
      const std::uint8_t flags = bytes[at + 9];
      at += 10;
      if ((flags & 0x80) != 0) at += 3u * (2u << (flags & 7));
      if (at >= bytes.size()) break;
      std::pair<int, std::vector<std::uint8_t>> image{bytes[at++], {}};
      skipBlocks(&image.second);
      images.push_back(std::move(image));
    } else {
      break;
    }
  }
  return scan;
}

// Whether the LZW data holds a code above the next free code before its end code (or the
// end of the data).
inline bool HasCodeBeyondTable(int minCodeSize, const std::vector<std::uint8_t>& data) {
  if (minCodeSize < 1 || minCodeSize > 11) return false;
  const int clear = 1 << minCodeSize;
  int size = minCodeSize + 1;
  int next = clear + 2;
  bool first = true;
  std::size_t bit = 0;
  while (bit + static_cast<std::size_t>(size) <= data.size() * 8) {
    int code = 0;
    for (int i = 0; i < size; ++i, ++bit) code |= ((data[bit >> 3] >> (bit & 7)) & 1) << i;
    if (code == clear) {
      size = minCodeSize + 1;
      next = clear + 2;
      first = true;
      continue;
    }
    if (code == clear + 1) return false;
    if (first) {
      if (code > clear) return true;
      first = false;
      continue;
    }
    if (code > next) return true;
    if (next < 4096) ++next;
    if (next == (1 << size) && size < 12) ++size;
  }
  return false;
}

enum class TGiflibVerdict {
  gvAgree,
  gvGiflibFailed,  // giflib did not decode the file: nothing to compare
  gvDamagedData,
  gvCodeBeyondTable,
  gvFixedBlockSize,
  gvSmallCodeSize,
  gvTrailingExtensions,
  gvExtensionAbort,
  gvLimit,
  gvDiffer
};

inline const char* VerdictName(TGiflibVerdict verdict) {
  switch (verdict) {
    case TGiflibVerdict::gvAgree:
      return "agree";
    case TGiflibVerdict::gvGiflibFailed:
      return "giflib failed";
    case TGiflibVerdict::gvDamagedData:
      return "damaged data";
    case TGiflibVerdict::gvCodeBeyondTable:
      return "code beyond the table";
    case TGiflibVerdict::gvFixedBlockSize:
      return "fixed block size";
    case TGiflibVerdict::gvSmallCodeSize:
      return "code size below 2";
    case TGiflibVerdict::gvTrailingExtensions:
      return "trailing extensions";
    case TGiflibVerdict::gvExtensionAbort:
      return "extension abort";
    case TGiflibVerdict::gvLimit:
      return "limit";
    case TGiflibVerdict::gvDiffer:
      return "DIFFER";
  }
  return "?";
}

struct TComparison {
  TGiflibVerdict Verdict = TGiflibVerdict::gvAgree;
  std::string Detail;  // for gvDiffer: what differs
};

inline TComparison CompareWithGiflib(std::span<const std::uint8_t> bytes,
                                     std::int64_t maxFramePixels, std::int64_t maxImagePixels) {
  const TDecodedFile theirs = DecodeWithGiflib(bytes, maxFramePixels);
  if (theirs.OverLimit) return {TGiflibVerdict::gvLimit, {}};
  if (!theirs.Ok) return {TGiflibVerdict::gvGiflibFailed, theirs.Error};
  const TModelFile ours = DecodeWithModel(bytes, maxFramePixels, maxImagePixels);
  if (ours.Decoded.OverLimit) return {TGiflibVerdict::gvLimit, {}};
  if (ours.Decoded.Error == "Unknown extension type" ||
      ours.Decoded.Error == "Unsupported Application Extension block size" ||
      ours.Decoded.Error == "Invalid GIF data") {
    return {TGiflibVerdict::gvExtensionAbort, ours.Decoded.Error};
  }
  const bool warned = !ours.Warnings.empty();

  const auto differ = [&](std::string detail) -> TComparison {
    if (warned) return {TGiflibVerdict::gvDamagedData, ours.Warnings.front()};
    const TBlockScan scan = ScanBlocks(bytes);
    if (scan.OddFixedBlock) return {TGiflibVerdict::gvFixedBlockSize, detail};
    for (const auto& image : scan.Images)
      if (image.first < 2) return {TGiflibVerdict::gvSmallCodeSize, detail};
    for (const auto& [minCodeSize, data] : scan.Images)
      if (HasCodeBeyondTable(minCodeSize, data)) return {TGiflibVerdict::gvCodeBeyondTable, detail};
    return {TGiflibVerdict::gvDiffer, std::move(detail)};
  };
  if (!ours.Decoded.Ok) return differ("model raised: " + ours.Decoded.Error);
  // Extensions after the last image: the model keeps them in one more frame of its own,
  // giflib keeps them without an image. The frames before must still agree.
  std::size_t frames = ours.Decoded.Frames.size();
  const bool extraFrame = theirs.ExtensionAfterLastFrame && frames == theirs.Frames.size() + 1;
  if (extraFrame) --frames;
  if (frames != theirs.Frames.size()) {
    return differ("frames: model " + std::to_string(ours.Decoded.Frames.size()) + ", giflib " +
                  std::to_string(theirs.Frames.size()));
  }
  for (std::size_t i = 0; i < frames; ++i) {
    const TDecodedFrame& a = ours.Decoded.Frames[i];
    const TDecodedFrame& b = theirs.Frames[i];
    const std::string frame = "frame " + std::to_string(i) + ": ";
    if (a.Left != b.Left || a.Top != b.Top || a.Width != b.Width || a.Height != b.Height)
      return differ(frame + "rectangle");
    if (a.Interlaced != b.Interlaced) return differ(frame + "interlace flag");
    // A frame without area has no buffer in the model.
    if (a.Pixels != b.Pixels && !(a.Pixels.empty() && b.Pixels.empty()))
      return differ(frame + "pixels");
  }
  if (extraFrame) return {TGiflibVerdict::gvTrailingExtensions, "one more frame in the model"};
  return {TGiflibVerdict::gvAgree, {}};
}

}  // namespace giflib_oracle

}  // namespace tolvo
