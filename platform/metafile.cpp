/*
 * Keeps a list of filled rectangles and replays it in recorded order, so a later fill covers an
 * earlier one where they overlap. The size setters and the two recording methods report through
 * Changed once the new state is in place. Both stream methods raise at once and touch nothing.
 */
#include "platform/metafile.h"

#include <algorithm>

#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/platform_errors.h"

namespace tolvo {

void TMetafile::Draw(TCanvas& canvas, const TRect& rect) {
  const TColor oldBrush = canvas.BrushColor;
  for (const TFillRecord& record : FRecords) {
    // Records are moved, never scaled: FWidth and FHeight play no part. With rect spanning 100 to
    // 110, a record from 5 to 20 becomes 105 to 110.
    const TRect target = Rect(std::max(rect.Left + record.Rect.Left, rect.Left),
                              std::max(rect.Top + record.Rect.Top, rect.Top),
                              std::min(rect.Left + record.Rect.Right, rect.Right),
                              std::min(rect.Top + record.Rect.Bottom, rect.Bottom));
    if (target.IsEmpty()) continue;
    canvas.BrushColor = record.Color;
    canvas.FillRect(target);
  }
  canvas.BrushColor = oldBrush;
}

void TMetafile::SetWidth(int value) {
  // Clamping before the comparison means that -5 on a zero-width metafile is no change and sends
  // no notification.
  value = std::max(value, 0);
  if (value == FWidth) return;
  FWidth = value;
  Changed(this);
}

void TMetafile::SetHeight(int value) {
  value = std::max(value, 0);
  if (value == FHeight) return;
  FHeight = value;
  Changed(this);
}

void TMetafile::LoadFromStream(TStream&) {
  RaisePlatformError<EInvalidGraphicOperation>(platform_msg::MetafileCannotBeRead);
}

void TMetafile::SaveToStream(TStream&) {
  RaisePlatformError<EInvalidGraphicOperation>(platform_msg::MetafileCannotBeWritten);
}

void TMetafile::AddFillRect(const TRect& rect, TColor color) {
  FRecords.push_back({rect, color});
  Changed(this);
}

void TMetafile::ClearRecording() {
  FRecords.clear();
  Changed(this);
}

}  // namespace tolvo
