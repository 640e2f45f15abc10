// The picture framework's base classes: TObject with its class name, TPersistent with
// Assign/AssignTo, and TGraphic with change and progress events, palette and the stream
// and file operations every picture class offers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/stream.h"
#include "platform/types.h"

namespace tolvo {

class TCanvas;

class TObject {
 public:
  virtual ~TObject() = default;
  // The class name as users see it in "Cannot assign a TBitmap to a TIcon".
  virtual std::string ClassName() const { return "TObject"; }
};

class TPersistent : public TObject {
 public:
  std::string ClassName() const override { return "TPersistent"; }
  // Copies source into this object; a null source or one this class cannot take asks the
  // source's AssignTo, which raises EConvertError "Cannot assign a %s to a %s".
  virtual void Assign(const TPersistent* source);

 protected:
  virtual void AssignTo(TPersistent* dest) const;
};

using TNotifyEvent = std::function<void(TObject* sender)>;

enum class TProgressStage : std::uint8_t { psStarting, psRunning, psEnding };

using TProgressEvent = std::function<void(TObject* sender, TProgressStage stage,
                                          std::uint8_t percentDone, bool redrawNow,
                                          const TRect& rect, const std::string& message)>;

class TGraphic : public TPersistent {
 public:
  std::string ClassName() const override { return "TGraphic"; }

  virtual void Draw(TCanvas& canvas, const TRect& rect) = 0;
  virtual bool GetEmpty() const = 0;
  virtual int GetWidth() const = 0;
  virtual int GetHeight() const = 0;
  virtual void SetWidth(int value) = 0;
  virtual void SetHeight(int value) = 0;
  virtual HPALETTE GetPalette() { return nullptr; }
  virtual void SetPalette(HPALETTE) {}
  virtual bool GetTransparent() const { return FTransparent; }
  virtual void SetTransparent(bool value);

  virtual void LoadFromStream(TStream& stream) = 0;
  virtual void SaveToStream(TStream& stream) = 0;
  // Opens the file and reads it through LoadFromStream.
  virtual void LoadFromFile(const std::string& fileName);
  // Writes through SaveToStream into a temporary file renamed over fileName when complete,
  // so a failed save leaves any existing file as it was.
  virtual void SaveToFile(const std::string& fileName);

  bool Empty() const { return GetEmpty(); }
  int Width() const { return GetWidth(); }
  int Height() const { return GetHeight(); }
  bool Transparent() const { return GetTransparent(); }
  bool Modified() const { return FModified; }
  void SetModified(bool value) { FModified = value; }
  bool PaletteModified() const { return FPaletteModified; }
  void SetPaletteModified(bool value) { FPaletteModified = value; }

  TNotifyEvent OnChange;
  TProgressEvent OnProgress;

  // Sets the modified flag and fires OnChange.
  virtual void Changed(TObject* sender);
  // Fires OnProgress when one is set.
  virtual void Progress(TObject* sender, TProgressStage stage, std::uint8_t percentDone,
                        bool redrawNow, const TRect& rect, const std::string& message);

 protected:
  bool FTransparent = false;

 private:
  bool FModified = false;
  bool FPaletteModified = false;
};

}  // namespace tolvo
