// Name helpers of the converter: folder, file name and extension of a path, and the
// expansion of "~" components given on the command line. Paths use '/'.
#pragma once

#include <string>

namespace tolvo {

// ASCII lower case; other bytes stay as they are.
std::string LowerCase(std::string text);

// The folder part of path with its trailing '/'; empty when path has no '/'.
std::string ExtractFilePath(const std::string& path);

// The extension of the last component: its last dot and what follows, or empty.
std::string ExtractFileExt(const std::string& path);

// The path without the extension of its last component; unchanged when there is none.
std::string StripExtension(const std::string& path);

// The last component of path; with withoutExtension, also without its extension.
std::string FileTitle(const std::string& path, bool withoutExtension);

// Looks up every component that holds "~" by its exact name in the folder before it, so a
// name that exists stays as it is. A relative path is taken from the current directory.
// Empty input, or a "~" component whose folder cannot be searched or that does not exist,
// gives the empty text. A path without "~" is returned unchanged.
std::string ExpandShortPath(const std::string& path);

// True when a file of that name exists and is not a folder; symbolic links are followed, so
// a link that leads nowhere answers false.
bool FileExists(const std::string& path);

}  // namespace tolvo
