#include <dlfcn.h>
#include <png.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <type_traits>

#include <jpeglib.h>

#define TOLVO_PICTURE_LIBRARIES_LOADER
#include "pictures/picture_libraries.h"

#include "pictures/picture_errors.h"
#include "platform/exceptions.h"
#include "platform/platform_errors.h"

namespace tolvo {

namespace {

// A library and the functions found in it, looked up once; the library is opened by the
// name of the interface the headers describe (its SONAME) and kept for the program's life.
template <typename Table>
struct TLoaded {
  std::once_flag Once;
  Table Functions;
  std::string Error;  // why it could not be loaded; empty when it was
};

// Looks up every function of the table in the library; the first missing one is the error.
template <typename Table, typename Fill>
void Load(TLoaded<Table>& loaded, const std::string& file, Fill fill) {
  void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    loaded.Error = why != nullptr ? why : file;
    return;
  }
  const auto find = [&](auto& function, const char* name) {
    if (!loaded.Error.empty()) return;
    void* symbol = ::dlsym(library, name);
    if (symbol == nullptr) {
      loaded.Error = file + ": " + name + " is missing";
      return;
    }
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(symbol);
  };
  fill(find);
}

template <typename Table>
const Table& Require(TLoaded<Table>& loaded) {
  if (!loaded.Error.empty())
    RaisePlatformError<EInvalidGraphic>(picture_msg::LibraryMissing, {loaded.Error});
  return loaded.Functions;
}

TLoaded<TPngFunctions>& Png() {
  static TLoaded<TPngFunctions>* loaded = new TLoaded<TPngFunctions>;  // kept to the end
  return *loaded;
}

TLoaded<TJpegFunctions>& Jpeg() {
  static TLoaded<TJpegFunctions>* loaded = new TLoaded<TJpegFunctions>;
  return *loaded;
}

}  // namespace

const TPngFunctions& RequirePngLibrary() {
  TLoaded<TPngFunctions>& loaded = Png();
  std::call_once(loaded.Once, [&] {
    Load(loaded, std::string("libpng") + std::to_string(PNG_LIBPNG_VER_DLLNUM) + ".so." +
                     std::to_string(PNG_LIBPNG_VER_SONUM),
         [&](const auto& find) {
#define TOLVO_FIND_FUNCTION(name) find(loaded.Functions.name, #name);
           TOLVO_PNG_FUNCTIONS(TOLVO_FIND_FUNCTION)
#undef TOLVO_FIND_FUNCTION
         });
  });
  return Require(loaded);
}

const TPngFunctions& PngFunctions() { return Png().Functions; }

const TJpegFunctions& RequireJpegLibrary() {
  TLoaded<TJpegFunctions>& loaded = Jpeg();
  std::call_once(loaded.Once, [&] {
    Load(loaded, "libjpeg.so." + std::to_string(JPEG_LIB_VERSION), [&](const auto& find) {
#define TOLVO_FIND_FUNCTION(name) find(loaded.Functions.name, #name);
      TOLVO_JPEG_FUNCTIONS(TOLVO_FIND_FUNCTION)
#undef TOLVO_FIND_FUNCTION
    });
  });
  return Require(loaded);
}

const TJpegFunctions& JpegFunctions() { return Jpeg().Functions; }

}  // namespace tolvo
