#include "app/path_utils.h"

#include <sys/stat.h>

#include <cstddef>

namespace tolvo {

std::string LowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string ExtractFilePath(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

namespace {

// Index of the dot that starts the last component's extension, or npos.
std::size_t ExtensionStart(const std::string& path) {
  const auto dot = path.rfind('.');
  if (dot == std::string::npos) return dot;
  const auto slash = path.rfind('/');
  if (slash != std::string::npos && slash > dot) return std::string::npos;
  return dot;
}

}  // namespace

std::string ExtractFileExt(const std::string& path) {
  const auto dot = ExtensionStart(path);
  return dot == std::string::npos ? std::string() : path.substr(dot);
}

std::string StripExtension(const std::string& path) {
  const auto dot = ExtensionStart(path);
  return dot == std::string::npos ? path : path.substr(0, dot);
}

std::string FileTitle(const std::string& path, bool withoutExtension) {
  const std::string name = path.substr(ExtractFilePath(path).size());
  return withoutExtension ? StripExtension(name) : name;
}

std::string ExpandShortPath(const std::string& path) {
  if (path.empty() || path.find('~') == std::string::npos) return path;
  // Linux names have no short form: a "~" component is checked to exist under its exact
  // name, and the path is rebuilt from the components as given.
  std::string result;
  std::size_t start = 0;
  bool first = true;
  while (true) {
    const auto slash = path.find('/', start);
    const std::string component =
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!first) result += '/';
    result += component;
    first = false;
    if (component.find('~') != std::string::npos) {
      struct stat entry {};
      if (::lstat(result.c_str(), &entry) != 0) return std::string();
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return result;
}

bool FileExists(const std::string& path) {
  if (path.empty()) return false;
  // Links are followed: a save through a link that leads nowhere creates the file it names
  // and keeps the link, so there is nothing to replace.
  struct stat entry {};
  return ::stat(path.c_str(), &entry) == 0 && !S_ISDIR(entry.st_mode);
}

}  // namespace tolvo
