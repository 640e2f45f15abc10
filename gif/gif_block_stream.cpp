// Reading and writing the block sequence of a GIF file: header, frames, trailer.
#include <algorithm>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gif/gif_errors.h"
#include "gif/gif_image.h"
#include "gif/gif_progress.h"
#include "gif/gif_stream_io.h"
#include "gif/lzw_decoder.h"
#include "platform/task_pool.h"

namespace tolvo {

void TGIFImage::LoadFromStream(TStream& stream) {
  Progress(this, TProgressStage::psStarting, 0, false, TRect{}, progress_msg::Loading);
  try {
    Clear();
    const std::int64_t start = stream.Position();
    try {
      FFileHeader.LoadFromStream(stream);
      FFrameList.LoadFromStream(stream, *this);
      TGIFTrailer trailer(this);
      trailer.LoadFromStream(stream);
    } catch (...) {
      // What was read stays in the image; only the stream goes back.
      stream.SetPosition(start);
      throw;
    }
  } catch (...) {
    Progress(this, TProgressStage::psEnding, 0, true, TRect{}, progress_msg::Loading);
    throw;
  }
  Progress(this, TProgressStage::psEnding, 100, true, TRect{}, progress_msg::Loading);
}

void TGIFImage::SaveToStream(TStream& stream) {
  Progress(this, TProgressStage::psStarting, 0, false, TRect{}, progress_msg::Saving);
  try {
    FFileHeader.SaveToStream(stream);
    FFrameList.SaveToStream(stream);
    TGIFTrailer trailer(this);
    trailer.SaveToStream(stream);
  } catch (...) {
    Progress(this, TProgressStage::psEnding, 0, true, TRect{}, progress_msg::Saving);
    throw;
  }
  Progress(this, TProgressStage::psEnding, 100, true, TRect{}, progress_msg::Saving);
}

void TGIFImageList::LoadFromStream(TStream& stream, TGIFImage& image) {
  const bool ahead = image.FramePool != nullptr && image.FramePool->Threads() > 1;
  for (int index = 0;; ++index) {
    if (ahead) index = LoadFramesAhead(stream, image, index);
    if (!LoadNextFrame(stream, image, index)) return;
  }
}

bool TGIFImageList::LoadNextFrame(TStream& stream, TGIFImage& image, int index) {
  std::uint8_t byte = 0;
  do {
    if (stream.Read(&byte, 1) != 1) return false;
  } while (byte == 0);
  stream.Seek(-1, TSeekOrigin::soCurrent);
  if (byte == TrailerByte) return false;
  if (byte != ExtensionIntroducer && byte != ImageIntroducer) {
    ReportWarning(kWarningSeverity, gif_msg::UnknownGIFBlockType);
    // Left one byte early, so the trailer check that follows sees the byte before it.
    stream.Seek(-1, TSeekOrigin::soCurrent);
    return false;
  }
  auto frame = std::make_unique<TGIFSubImage>(&image);
  frame->LoadFromStream(stream);
  if (image.OnFrameRead) image.OnFrameRead(index, frame);
  if (frame != nullptr) Add(std::move(frame));
  image.Progress(this, TProgressStage::psRunning, RoundedPercent(stream.Position(), stream.Size()),
                 image.RenderWhileLoading, TRect{}, progress_msg::Loading);
  return true;
}

int TGIFImageList::LoadFramesAhead(TStream& stream, TGIFImage& image, int index) {
  // A frame read ahead: its blocks read (their warnings held back), its image data copied
  // and being decoded on the pool into the frame's buffer.
  struct TFrameAhead {
    std::unique_ptr<TGIFSubImage> Frame;
    bool HasData = false;
    std::int64_t Start = 0;      // the stream's position before the frame
    std::int64_t DataStart = 0;  // of the image data
    std::int64_t End = 0;        // after the image data, as the decoder leaves the stream
    std::vector<TGIFImage::THeldWarning> Warnings;
    std::vector<std::uint8_t> Data;
    std::span<const std::uint8_t> Bytes;  // the image data: in Data, or where the stream has it
    std::vector<std::string> DecodeWarnings;
    std::int64_t DecodeEnd = 0;  // where the decoder left the copy
    std::future<void> Decoded;
  };
  TTaskPool& pool = *image.FramePool;
  // Bytes already in memory are decoded where they lie; a file's are copied out first.
  const auto* inMemory = dynamic_cast<const TBytesStream*>(&stream);
  std::deque<std::unique_ptr<TFrameAhead>> ahead;
  // The frames' tasks write into the frames: they end before the frames go.
  const TWaitOnExit join(pool, ahead, [](const auto& frame) -> const auto& { return frame->Decoded; });
  const std::size_t maxAhead = static_cast<std::size_t>(pool.Threads()) * 2;
  // Frames are read ahead until their pixels reach this; a command that holds no frames of its
  // own (tolvo-gif info) stays within 64 MiB of its input and output with it.
  constexpr std::int64_t kMaxPixelsAhead = std::int64_t{32} << 20;
  std::int64_t pixelsAhead = 0;

  // Reads the next frame ahead; false, with the stream back where it was, for anything but a
  // frame that reads without an error.
  const auto readAhead = [&]() -> bool {
    const std::int64_t start = stream.Position();
    std::uint8_t byte = 0;
    do {
      if (stream.Read(&byte, 1) != 1) {
        stream.SetPosition(start);
        return false;
      }
    } while (byte == 0);
    stream.Seek(-1, TSeekOrigin::soCurrent);
    if (byte != ExtensionIntroducer && byte != ImageIntroducer) {
      stream.SetPosition(start);
      return false;
    }
    ahead.push_back(std::make_unique<TFrameAhead>());
    TFrameAhead& entry = *ahead.back();
    entry.Start = start;
    entry.Frame = std::make_unique<TGIFSubImage>(&image);
    image.FHeldWarnings = &entry.Warnings;
    try {
      std::uint8_t* pixels = nullptr;
      std::uint8_t fill = 0;
      entry.HasData = entry.Frame->LoadBlocks(stream);
      if (entry.HasData) {
        pixels = entry.Frame->PixelsForDecoding(fill);
        // The minimum code size and the sub-blocks, skipped as the decoder leaves them.
        entry.DataStart = stream.Position();
        std::uint8_t codeSize = 0;
        if (stream.Read(&codeSize, 1) == 1) SkipSubBlocks(stream, TSkipOverrun::ovSeekPast);
        entry.End = stream.Position();
        const std::int64_t stored = std::min(entry.End, stream.Size()) - entry.DataStart;
        const auto length = static_cast<std::size_t>(std::max<std::int64_t>(stored, 0));
        if (inMemory != nullptr) {
          entry.Bytes = inMemory->Data().subspan(static_cast<std::size_t>(entry.DataStart), length);
        } else {
          entry.Data.resize(length);
          stream.SetPosition(entry.DataStart);
          if (!entry.Data.empty())
            ReadExactly(stream, entry.Data.data(), static_cast<std::int64_t>(entry.Data.size()));
          entry.Bytes = entry.Data;
        }
        stream.SetPosition(entry.End);
      } else {
        entry.End = stream.Position();
      }
      image.FHeldWarnings = nullptr;
      if (entry.HasData) {
        const TGIFSubImage& frame = *entry.Frame;
        const int width = pixels != nullptr ? frame.Width() : 0;
        const int height = pixels != nullptr ? frame.Height() : 0;
        const std::int64_t work = std::max<std::int64_t>(
            std::int64_t{width} * height, static_cast<std::int64_t>(entry.Bytes.size()));
        entry.Decoded = pool.SubmitWork(work, [e = &entry, pixels, width, height, fill,
                                               interlaced = frame.RowsInterlaced()] {
          TBytesStream data(e->Bytes);
          DecodeLzwPixels(data, pixels, width, height, interlaced, fill,
                          [e](std::string_view message) { e->DecodeWarnings.emplace_back(message); });
          e->DecodeEnd = data.Position();
        });
      } else {
        std::promise<void> none;
        none.set_value();
        entry.Decoded = none.get_future();
      }
    } catch (...) {
      // Read again in its turn, when the frames before it are handed on: its warnings and
      // errors then come where they belong, and its pixels may fit where they did not now.
      image.FHeldWarnings = nullptr;
      ahead.pop_back();
      stream.SetPosition(start);
      return false;
    }
    pixelsAhead += entry.Frame->PixelDataSize();
    return true;
  };

  bool reading = true;
  while (true) {
    while (reading && ahead.size() < maxAhead && (ahead.empty() || pixelsAhead < kMaxPixelsAhead))
      reading = readAhead();
    if (ahead.empty()) return index;
    TFrameAhead& next = *ahead.front();
    pool.WaitReady(next.Decoded);
    bool clean = true;
    try {
      next.Decoded.get();
    } catch (...) {
      clean = false;
    }
    // A decoder that raised, or stopped elsewhere than the skipping did, reads the frame
    // again from the stream, in order.
    if (!clean || (next.HasData && next.DataStart + next.DecodeEnd != next.End)) {
      const std::int64_t start = next.Start;
      for (const auto& frame : ahead) pool.WaitReady(frame->Decoded);
      ahead.clear();
      stream.SetPosition(start);
      return index;
    }
    std::unique_ptr<TGIFSubImage> frame = std::move(next.Frame);
    const std::int64_t end = next.End;
    for (const TGIFImage::THeldWarning& warning : next.Warnings)
      image.ReportWarning(warning.Sender, warning.Severity, warning.Message);
    for (const std::string& warning : next.DecodeWarnings)
      frame->ReportWarning(kWarningSeverity, warning);
    ahead.pop_front();
    pixelsAhead -= frame->PixelDataSize();
    frame->PixelsLoaded();
    if (image.OnFrameRead) image.OnFrameRead(index, frame);
    if (frame != nullptr) Add(std::move(frame));
    image.Progress(this, TProgressStage::psRunning, RoundedPercent(end, stream.Size()),
                   image.RenderWhileLoading, TRect{}, progress_msg::Loading);
    ++index;
  }
}

void TGIFImageList::SaveToStream(TStream& stream) {
  const int count = Count();
  TGIFImage* image = OwnerImage();
  TTaskPool* pool = image != nullptr ? image->FramePool : nullptr;
  if (pool == nullptr || pool->Threads() < 2 || count < 2) {
    for (int i = 0; i < count; ++i) {
      Frames(i).SaveToStream(stream);
      if (image != nullptr)
        image->Progress(this, TProgressStage::psRunning, RoundedPercent(i + 1, Count()), false,
                        TRect{}, progress_msg::Saving);
    }
    return;
  }
  // Each frame's image data is encoded on the pool, a few frames ahead of the one written;
  // the frames are written in order, with the data, the warnings and an encoder's error
  // (after the data written before it) where encoding in place would have given them.
  struct TEncoded {
    TMemoryStream Data;
    std::vector<std::string> Warnings;
    std::exception_ptr Error;
  };
  std::deque<std::future<std::unique_ptr<TEncoded>>> ahead;
  const TWaitOnExit join(*pool, ahead, [](const auto& encoded) -> const auto& { return encoded; });
  const int maxAhead = pool->Threads() * 2;
  int next = 0;
  for (int i = 0; i < count; ++i) {
    for (; next < count && next < i + maxAhead; ++next) {
      const TGIFSubImage& frame = Frames(next);
      ahead.push_back(pool->SubmitWork(frame.PixelDataSize(), [&frame] {
        auto encoded = std::make_unique<TEncoded>();
        if (frame.IsEmpty()) return encoded;
        try {
          frame.CompressPixels(encoded->Data, [&encoded](std::string_view message) {
            encoded->Warnings.emplace_back(message);
          });
        } catch (...) {
          encoded->Error = std::current_exception();
        }
        return encoded;
      }));
    }
    const std::unique_ptr<TEncoded> encoded = pool->Wait(ahead.front());
    ahead.pop_front();
    TGIFSubImage& frame = Frames(i);
    frame.SaveToStream(stream, [&](TStream& target) {
      target.WriteBuffer(encoded->Data.Memory(), encoded->Data.Size());
      for (const std::string& warning : encoded->Warnings)
        frame.ReportWarning(kWarningSeverity, warning);
      if (encoded->Error) std::rethrow_exception(encoded->Error);
    });
    image->Progress(this, TProgressStage::psRunning, RoundedPercent(i + 1, Count()), false,
                    TRect{}, progress_msg::Saving);
  }
}

void TGIFTrailer::SaveToStream(TStream& stream) { WriteByteTo(stream, TrailerByte); }

void TGIFTrailer::LoadFromStream(TStream& stream) {
  std::uint8_t byte = 0;
  if (stream.Read(&byte, 1) != 1) return;
  if (byte != TrailerByte) ReportWarning(kWarningSeverity, gif_msg::InvalidImageTrailer);
}

}  // namespace tolvo
