/*
 * Shared behavior of the picture classes: assignment between classes, change and progress events,
 * and file access built on the stream methods. Assign hands the work to the source's AssignTo,
 * whose base form raises, so a conversion exists only where a class overrides one of the two.
 */
#include "platform/graphic.h"

#include "platform/atomic_file.h"
#include "platform/exceptions.h"
#include "platform/platform_errors.h"

namespace tolvo {

void TPersistent::Assign(const TPersistent* source) {
  if (source != nullptr) {
    source->AssignTo(this);
    return;
  }
  RaisePlatformError<EConvertError>(platform_msg::CannotAssign,
                                    {platform_msg::NilClassName, ClassName()});
}

void TPersistent::AssignTo(TPersistent* dest) const {
  const std::string target =
      dest != nullptr ? dest->ClassName() : std::string(platform_msg::NilClassName);
  RaisePlatformError<EConvertError>(platform_msg::CannotAssign, {ClassName(), target});
}

// Setting the value it already has neither marks the graphic modified nor fires OnChange.
void TGraphic::SetTransparent(bool value) {
  if (value != FTransparent) {
    FTransparent = value;
    Changed(this);
  }
}

void TGraphic::LoadFromFile(const std::string& fileName) {
  TFileStream stream(fileName, TFileMode::fmOpenRead);
  LoadFromStream(stream);
}

void TGraphic::SaveToFile(const std::string& fileName) {
  SaveFileAtomically(fileName, [this](TStream& stream) { SaveToStream(stream); });
}

// The argument is ignored: OnChange receives this graphic, and the modified flag is already set
// when the handler runs.
void TGraphic::Changed(TObject*) {
  FModified = true;
  if (OnChange) OnChange(this);
}

void TGraphic::Progress(TObject* sender, TProgressStage stage, std::uint8_t percentDone,
                        bool redrawNow, const TRect& rect, const std::string& message) {
  if (OnProgress) OnProgress(sender, stage, percentDone, redrawNow, rect, message);
}

}  // namespace tolvo
