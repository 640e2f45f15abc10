/*
 * Maps file extensions, clipboard formats and class names to graphic classes, and uses that
 * registry to fill a picture that owns at most one graphic. Loading and assigning take the same
 * path: look up the class, create an object, fill it, then hand it to SetGraphic. A failure before
 * that last step therefore leaves the current graphic in place. The registry is shared by the
 * whole process and locked for each access, while the picture's own members have no lock.
 */
#include "platform/picture.h"

#include <algorithm>
#include <mutex>

#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/platform_errors.h"

namespace tolvo {

namespace {

std::unique_ptr<TGraphic> CreateBitmap() { return std::make_unique<TBitmap>(); }

// The null creator marks a class that can be an ancestor but not be instantiated; Create raises
// for it.
const TGraphicClass kGraphicClass("TGraphic", nullptr, nullptr);
const TGraphicClass kBitmapClass("TBitmap", &kGraphicClass, &CreateBitmap);

struct TFileFormat {
  std::string Extension;  // lower case, no dot
  std::string Description;
  // Not owned: the descriptor must outlive its registration, and it is compared by address, so a
  // copy would count as a different class.
  const TGraphicClass* Class;
};

struct TClipboardEntry {
  TClipboardFormat Format;
  const TGraphicClass* Class;
};

// Lock is not recursive, so code holding it must not call another function here that takes it. The
// order of the vectors matters: it sets the order of the file filter and which class a name lookup
// meets first.
struct TRegistry {
  std::mutex Lock;
  std::vector<TFileFormat> FileFormats{{"bmp", "Bitmaps", &kBitmapClass}};
  std::vector<TClipboardEntry> ClipboardFormats{{CF_BITMAP, &kBitmapClass}};
};

TRegistry& Registry() {
  // Built on first use, so a registration made while another file's static objects are being
  // initialized still finds it ready.
  static TRegistry registry;
  return registry;
}

// Strips a single leading dot and lowers ASCII letters only, whatever the locale: ".BMP" becomes
// "bmp". Registration and lookup both go through here, so their keys match.
std::string NormalizedExtension(std::string_view extension) {
  if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  std::string result(extension);
  std::transform(result.begin(), result.end(), result.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return result;
}

// Returns copies, so callers can build their strings after the lock is released. Formats of
// descendant classes are included.
std::vector<TFileFormat> FormatsOf(const TGraphicClass& graphicClass) {
  TRegistry& registry = Registry();
  std::lock_guard lock(registry.Lock);
  std::vector<TFileFormat> result;
  for (const TFileFormat& format : registry.FileFormats) {
    if (format.Class->InheritsFrom(graphicClass)) result.push_back(format);
  }
  return result;
}

// The graphic's class as registered, found by its class name.
const TGraphicClass& RegisteredClassOf(const TGraphic& graphic, const std::string& target) {
  // The lookup goes by the name the graphic reports, so a graphic whose class is not registered
  // cannot be copied into a picture.
  const TGraphicClass* graphicClass = TPicture::ClassForName(graphic.ClassName());
  if (graphicClass == nullptr) {
    RaisePlatformError<EConvertError>(platform_msg::CannotAssign, {graphic.ClassName(), target});
  }
  return *graphicClass;
}

}  // namespace

// A class counts as its own descendant, because the walk starts at this.
bool TGraphicClass::InheritsFrom(const TGraphicClass& ancestor) const {
  for (const TGraphicClass* c = this; c != nullptr; c = c->FParent) {
    if (c == &ancestor) return true;
  }
  return false;
}

std::unique_ptr<TGraphic> TGraphicClass::Create() const {
  if (FCreate == nullptr) {
    RaisePlatformError<EInvalidGraphic>(platform_msg::AbstractClass, {FName});
  }
  return FCreate();
}

const TGraphicClass& GraphicClass() { return kGraphicClass; }
const TGraphicClass& BitmapClass() { return kBitmapClass; }

TPicture::~TPicture() = default;

void TPicture::RegisterFileFormat(std::string_view extension, std::string_view description,
                                  const TGraphicClass& graphicClass) {
  std::string ext = NormalizedExtension(extension);
  TRegistry& registry = Registry();
  std::lock_guard lock(registry.Lock);
  // Registering an extension again replaces its earlier class and moves it to the end of the
  // filter. The erase has to come before ext is moved from in the next statement.
  std::erase_if(registry.FileFormats, [&](const TFileFormat& f) { return f.Extension == ext; });
  registry.FileFormats.push_back({std::move(ext), std::string(description), &graphicClass});
}

void TPicture::RegisterClipboardFormat(TClipboardFormat format, const TGraphicClass& graphicClass) {
  TRegistry& registry = Registry();
  std::lock_guard lock(registry.Lock);
  std::erase_if(registry.ClipboardFormats,
                [&](const TClipboardEntry& e) { return e.Format == format; });
  registry.ClipboardFormats.push_back({format, &graphicClass});
}

// Descendants go too, so passing GraphicClass() also removes the built-in bitmap entries.
void TPicture::UnregisterGraphicClass(const TGraphicClass& graphicClass) {
  TRegistry& registry = Registry();
  std::lock_guard lock(registry.Lock);
  std::erase_if(registry.FileFormats,
                [&](const TFileFormat& f) { return f.Class->InheritsFrom(graphicClass); });
  std::erase_if(registry.ClipboardFormats,
                [&](const TClipboardEntry& e) { return e.Class->InheritsFrom(graphicClass); });
}

// With only the built-in format this gives "Bitmaps (*.bmp)|*.bmp". The leading "All" entry
// appears only when there are at least two formats; with none the result is empty.
std::string TPicture::GraphicFilter(const TGraphicClass& graphicClass) {
  const std::vector<TFileFormat> formats = FormatsOf(graphicClass);
  std::string filter;
  if (formats.size() > 1) {
    const std::string mask = GraphicFileMask(graphicClass);
    filter = "All (" + mask + ")|" + mask;
  }
  for (const TFileFormat& format : formats) {
    if (!filter.empty()) filter += '|';
    filter += format.Description + " (*." + format.Extension + ")|*." + format.Extension;
  }
  return filter;
}

// An exact match on the class wins; otherwise the first registered descendant supplies the
// extension, and with no format at all the result is empty.
std::string TPicture::GraphicExtension(const TGraphicClass& graphicClass) {
  const std::vector<TFileFormat> formats = FormatsOf(graphicClass);
  for (const TFileFormat& format : formats) {
    if (format.Class == &graphicClass) return format.Extension;
  }
  return formats.empty() ? std::string() : formats.front().Extension;
}

std::string TPicture::GraphicFileMask(const TGraphicClass& graphicClass) {
  std::string mask;
  for (const TFileFormat& format : FormatsOf(graphicClass)) {
    if (!mask.empty()) mask += ';';
    mask += "*." + format.Extension;
  }
  return mask;
}

const TGraphicClass* TPicture::ClassForExtension(std::string_view extension) {
  const std::string ext = NormalizedExtension(extension);
  TRegistry& registry = Registry();
  std::lock_guard lock(registry.Lock);
  for (const TFileFormat& format : registry.FileFormats) {
    if (format.Extension == ext) return format.Class;
  }
  return nullptr;
}

const TGraphicClass* TPicture::ClassForName(std::string_view name) {
  TRegistry& registry = Registry();
  std::lock_guard lock(registry.Lock);
  for (const TFileFormat& format : registry.FileFormats) {
    if (format.Class->Name() == name) return format.Class;
  }
  // Classes registered only for the clipboard are found here, so they can be assigned and streamed
  // by name as well.
  for (const TClipboardEntry& entry : registry.ClipboardFormats) {
    if (entry.Class->Name() == name) return entry.Class;
  }
  return nullptr;
}

bool TPicture::SupportsClipboardFormat(TClipboardFormat format) {
  return ClassForClipboardFormat(format) != nullptr;
}

const TGraphicClass* TPicture::ClassForClipboardFormat(TClipboardFormat format) {
  TRegistry& registry = Registry();
  std::lock_guard lock(registry.Lock);
  for (const TClipboardEntry& entry : registry.ClipboardFormats) {
    if (entry.Format == format) return entry.Class;
  }
  return nullptr;
}

// Takes ownership and replaces both handlers of the graphic, including an OnProgress lent to it
// during loading. The progress handler reads the picture's OnProgress at each call, so one set
// later still takes effect. A null graphic empties the picture.
void TPicture::SetGraphic(std::unique_ptr<TGraphic> graphic) {
  if (graphic) {
    graphic->OnChange = [this](TObject*) { Changed(); };
    graphic->OnProgress = [this](TObject* sender, TProgressStage stage, std::uint8_t percent,
                                 bool redrawNow, const TRect& rect, const std::string& message) {
      if (OnProgress) OnProgress(sender, stage, percent, redrawNow, rect, message);
    };
  }
  // The old graphic is destroyed here, which ends the life of pointers to it. Changed follows the
  // swap so that listeners see the new graphic.
  FGraphic = std::move(graphic);
  Changed();
}

void TPicture::Assign(const TPersistent* source) {
  if (source == nullptr) {
    SetGraphic(nullptr);
    return;
  }
  const TGraphic* graphic = nullptr;
  if (const auto* picture = dynamic_cast<const TPicture*>(source)) {
    // Assigning a picture to itself returns without a copy or a notification.
    if (picture == this) return;
    graphic = picture->Graphic();
    if (graphic == nullptr) {
      SetGraphic(nullptr);
      return;
    }
  } else {
    graphic = dynamic_cast<const TGraphic*>(source);
  }
  if (graphic == nullptr) {
    TPersistent::Assign(source);
    return;
  }
  // The copy is complete before SetGraphic destroys the old graphic, so the source may even be the
  // graphic this picture holds.
  std::unique_ptr<TGraphic> copy = RegisteredClassOf(*graphic, ClassName()).Create();
  copy->Assign(graphic);
  SetGraphic(std::move(copy));
}

// An empty picture falls through to the base class even when dest is a graphic.
void TPicture::AssignTo(TPersistent* dest) const {
  if (auto* graphic = dynamic_cast<TGraphic*>(dest); graphic != nullptr && FGraphic) {
    graphic->Assign(FGraphic.get());
    return;
  }
  TPersistent::AssignTo(dest);
}

void TPicture::LoadFromFile(const std::string& fileName) {
  const std::size_t slash = fileName.find_last_of('/');
  const std::size_t dot = fileName.find_last_of('.');
  // A dot counts only after the last slash: "pics/x.BMP" gives "bmp", while "dir.d/photo" has its
  // dot at 3 and its slash at 5 and gives no extension.
  const std::string extension =
      (dot == std::string::npos || (slash != std::string::npos && dot < slash))
          ? std::string()
          : NormalizedExtension(std::string_view(fileName).substr(dot + 1));
  const TGraphicClass* graphicClass = ClassForExtension(extension);
  if (graphicClass == nullptr) {
    RaisePlatformError<EInvalidGraphic>(platform_msg::UnknownPictureExtension, {extension});
  }
  std::unique_ptr<TGraphic> graphic = graphicClass->Create();
  // SetGraphic connects the progress handler only after loading, so the new graphic borrows the
  // picture's handler for the load itself.
  graphic->OnProgress = OnProgress;
  graphic->LoadFromFile(fileName);
  SetGraphic(std::move(graphic));
}

void TPicture::SaveToFile(const std::string& fileName) {
  if (!FGraphic) RaisePlatformError<EInvalidGraphicOperation>(platform_msg::PictureIsEmpty);
  FGraphic->SaveToFile(fileName);
}

// Reads a length byte, the class name and then the graphic's own data, for example 7, "TBitmap",
// bitmap. Length 0 stands for an empty picture. On an error the old graphic stays, but the stream
// has already moved on.
void TPicture::ReadData(TStream& stream) {
  std::uint8_t length = 0;
  stream.ReadBuffer(&length, 1);
  if (length == 0) {
    SetGraphic(nullptr);
    return;
  }
  std::string name(length, '\0');
  stream.ReadBuffer(name.data(), length);
  const TGraphicClass* graphicClass = ClassForName(name);
  if (graphicClass == nullptr)
    RaisePlatformError<EInvalidGraphic>(platform_msg::UnknownPictureClass, {name});
  std::unique_ptr<TGraphic> graphic = graphicClass->Create();
  graphic->OnProgress = OnProgress;
  graphic->LoadFromStream(stream);
  SetGraphic(std::move(graphic));
}

void TPicture::WriteData(TStream& stream) const {
  if (!FGraphic) {
    const std::uint8_t none = 0;
    stream.WriteBuffer(&none, 1);
    return;
  }
  // The name is checked before the first write, so a refused name leaves nothing in the stream.
  const std::string name = FGraphic->ClassName();
  // Class names are short; the length byte could not say more.
  if (name.empty() || name.size() > 255) {
    RaisePlatformError<EInvalidGraphicOperation>(platform_msg::ClassNameCannotBeStored, {name});
  }
  const auto length = static_cast<std::uint8_t>(name.size());
  stream.WriteBuffer(&length, 1);
  stream.WriteBuffer(name.data(), length);
  FGraphic->SaveToStream(stream);
}

void TPicture::Changed() {
  if (OnChange) OnChange(this);
}

// Builds the layout ReadData expects without needing a graphic object: "TBitmap" with 100 data
// bytes gives 1 + 7 + 100 = 108 bytes. The name is checked for length only, not against the
// registry.
std::vector<std::uint8_t> MakePictureData(std::string_view className,
                                          std::span<const std::uint8_t> graphicData) {
  if (className.empty() || className.size() > 255) {
    RaisePlatformError<EInvalidGraphicOperation>(platform_msg::ClassNameCannotBeStored,
                                                 {className});
  }
  std::vector<std::uint8_t> data;
  data.reserve(1 + className.size() + graphicData.size());
  data.push_back(static_cast<std::uint8_t>(className.size()));
  data.insert(data.end(), className.begin(), className.end());
  data.insert(data.end(), graphicData.begin(), graphicData.end());
  return data;
}

}  // namespace tolvo
