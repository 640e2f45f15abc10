// Reading and writing the block sequence of a GIF file: header, frames, trailer.
#include <memory>

#include "gif/gif_errors.h"
#include "gif/gif_image.h"
#include "gif/gif_progress.h"
#include "gif/gif_stream_io.h"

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
  for (int index = 0;; ++index) {
    std::uint8_t byte = 0;
    do {
      if (stream.Read(&byte, 1) != 1) return;
    } while (byte == 0);
    stream.Seek(-1, TSeekOrigin::soCurrent);
    if (byte == TrailerByte) return;
    if (byte != ExtensionIntroducer && byte != ImageIntroducer) {
      ReportWarning(kWarningSeverity, gif_msg::UnknownGIFBlockType);
      // Left one byte early, so the trailer check that follows sees the byte before it.
      stream.Seek(-1, TSeekOrigin::soCurrent);
      return;
    }
    auto frame = std::make_unique<TGIFSubImage>(&image);
    frame->LoadFromStream(stream);
    if (image.OnFrameRead) image.OnFrameRead(index, frame);
    if (frame != nullptr) Add(std::move(frame));
    image.Progress(this, TProgressStage::psRunning,
                   RoundedPercent(stream.Position(), stream.Size()), image.RenderWhileLoading, TRect{},
                   progress_msg::Loading);
  }
}

void TGIFImageList::SaveToStream(TStream& stream) {
  const int count = Count();
  for (int i = 0; i < count; ++i) {
    Frames(i).SaveToStream(stream);
    if (OwnerImage() != nullptr)
      OwnerImage()->Progress(this, TProgressStage::psRunning, RoundedPercent(i + 1, Count()), false,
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
