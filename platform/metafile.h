// TMetafile: a recorded drawing of a given size. Drawing replays the recording; whatever the
// recording does not paint keeps the canvas's own pixels, which is how the GIF import tells
// painted pixels from background.
//
// The recording knows one operation, a filled rectangle. Metafiles are made in memory only:
// reading or writing a stream raises EInvalidGraphicOperation.
#pragma once

#include <string>
#include <vector>

#include "platform/graphic.h"
#include "platform/types.h"

namespace tolvo {

class TMetafile : public TGraphic {
 public:
  std::string ClassName() const override { return "TMetafile"; }

  // Replays the recording with its origin at the rectangle's top-left corner, clipped to
  // the rectangle.
  void Draw(TCanvas& canvas, const TRect& rect) override;
  bool GetEmpty() const override { return FWidth <= 0 || FHeight <= 0; }
  int GetWidth() const override { return FWidth; }
  int GetHeight() const override { return FHeight; }
  // Negative sizes count as 0.
  void SetWidth(int value) override;
  void SetHeight(int value) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;

  // Records a rectangle filled with color (in the metafile's own coordinates).
  void AddFillRect(const TRect& rect, TColor color);
  void ClearRecording();

 private:
  struct TFillRecord {
    TRect Rect;
    TColor Color;
  };

  int FWidth = 0;
  int FHeight = 0;
  std::vector<TFillRecord> FRecords;
};

}  // namespace tolvo
