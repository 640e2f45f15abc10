// TPicture: a holder for any graphic, and the picture framework's registry of graphic
// classes. A class registered for a file extension loads files of that extension, appears in
// the filters of the file dialogs, and is found by name when picture data names it. A class
// registered for a clipboard format is what a paste of that format makes.
//
// Picture data: one length byte, the graphic's class name in that many bytes, then the
// graphic's own stream data up to the end. A length of 0 stands for an empty picture.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/graphic.h"

namespace tolvo {

// A graphic class as the framework knows it: its name, its base class and how to make an
// object of it. Classes are static objects; the framework keeps plain pointers to them.
class TGraphicClass {
 public:
  using TFactory = std::unique_ptr<TGraphic> (*)();

  // parent is null only for TGraphic itself; create is null for abstract classes.
  constexpr TGraphicClass(std::string_view name, const TGraphicClass* parent, TFactory create)
      : FName(name), FParent(parent), FCreate(create) {}
  TGraphicClass(const TGraphicClass&) = delete;
  TGraphicClass& operator=(const TGraphicClass&) = delete;

  std::string_view Name() const { return FName; }
  const TGraphicClass* Parent() const { return FParent; }
  // True for the class itself and for every class derived from ancestor.
  bool InheritsFrom(const TGraphicClass& ancestor) const;
  // A new, empty object of the class; an abstract class raises EInvalidGraphic.
  std::unique_ptr<TGraphic> Create() const;

 private:
  std::string_view FName;
  const TGraphicClass* FParent;
  TFactory FCreate;
};

// The abstract base of every graphic class.
const TGraphicClass& GraphicClass();
// The bitmap class; registered for "bmp" ("Bitmaps") and the bitmap clipboard format from
// the start.
const TGraphicClass& BitmapClass();

// Clipboard format identifiers as the system hands them out; CF_BITMAP is the system's own
// bitmap format.
using TClipboardFormat = std::uint16_t;
inline constexpr TClipboardFormat CF_BITMAP = 2;

class TPicture : public TPersistent {
 public:
  TPicture() = default;
  explicit TPicture(std::unique_ptr<TGraphic> graphic) { SetGraphic(std::move(graphic)); }
  ~TPicture() override;
  TPicture(const TPicture&) = delete;
  TPicture& operator=(const TPicture&) = delete;

  std::string ClassName() const override { return "TPicture"; }

  // Registers extension (with or without its dot; kept in lower case) for a class. The same
  // extension registered again is taken by the newer class.
  static void RegisterFileFormat(std::string_view extension, std::string_view description,
                                 const TGraphicClass& graphicClass);
  static void RegisterClipboardFormat(TClipboardFormat format, const TGraphicClass& graphicClass);
  // Withdraws every file and clipboard format of the class and of the classes derived from
  // it. Existing objects are not touched.
  static void UnregisterGraphicClass(const TGraphicClass& graphicClass);

  // The dialog filter for a class: "description (*.ext)|*.ext" for every extension registered
  // for the class or a class derived from it, in the order of registration, joined with "|";
  // with more than one, an entry "All (*.a;*.b)|*.a;*.b" comes first. Empty when none.
  static std::string GraphicFilter(const TGraphicClass& graphicClass);
  // The extension (without dot) of the first format registered for exactly this class, else
  // of the first for a class derived from it; empty when none.
  static std::string GraphicExtension(const TGraphicClass& graphicClass);
  // "*.a;*.b" over the same formats as GraphicFilter.
  static std::string GraphicFileMask(const TGraphicClass& graphicClass);
  // The class registered for an extension (with or without dot, any case), or null.
  static const TGraphicClass* ClassForExtension(std::string_view extension);
  // The registered class (by file or clipboard format) of that name, or null.
  static const TGraphicClass* ClassForName(std::string_view name);
  static bool SupportsClipboardFormat(TClipboardFormat format);
  static const TGraphicClass* ClassForClipboardFormat(TClipboardFormat format);

  // The graphic held, or null.
  TGraphic* Graphic() const { return FGraphic.get(); }
  // Takes the graphic; its change and progress events now reach the picture's.
  void SetGraphic(std::unique_ptr<TGraphic> graphic);
  // From a picture: a new graphic of the same class with the source's content. From a
  // graphic: a new graphic of its class that takes it. Null empties the picture.
  void Assign(const TPersistent* source) override;

  // Loads a file through the class registered for its extension. An unknown extension
  // raises EInvalidGraphic "Unknown picture file extension (.ext)"; a failed load leaves the
  // picture as it was and passes the error on.
  void LoadFromFile(const std::string& fileName);
  // The graphic saves itself; an empty picture raises EInvalidGraphicOperation.
  void SaveToFile(const std::string& fileName);

  // Reads picture data from the stream's position to its end. A class name that is not
  // registered raises EInvalidGraphic "Unknown picture class \"name\"" and leaves the
  // picture as it was; so does a graphic that fails to read its data.
  void ReadData(TStream& stream);
  // Writes picture data; an empty picture writes the single byte 0.
  void WriteData(TStream& stream) const;

  int Width() const { return FGraphic ? FGraphic->Width() : 0; }
  int Height() const { return FGraphic ? FGraphic->Height() : 0; }

  TNotifyEvent OnChange;
  TProgressEvent OnProgress;

 protected:
  void AssignTo(TPersistent* dest) const override;

 private:
  void Changed();

  std::unique_ptr<TGraphic> FGraphic;
};

// Builds picture data for a graphic held as bytes elsewhere (how programs embed pictures).
std::vector<std::uint8_t> MakePictureData(std::string_view className,
                                          std::span<const std::uint8_t> graphicData);

}  // namespace tolvo
