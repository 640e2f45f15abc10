// Saving a file without ever leaving a half-written destination behind.
#pragma once

#include <functional>
#include <string>

#include "platform/stream.h"

// Calls write with a stream on a new temporary file in fileName's folder and, once write
// returned and the data reached the disk, renames the temporary over fileName. A replaced
// file's permission bits are kept; a new file gets the usual ones (0666 less the umask).
// When write throws or the rename fails, the temporary is removed, fileName is untouched
// and the error passes on. Failing to create the temporary raises EFCreateError naming
// fileName.
// When fileName is a symbolic link, the file at the end of its links is the one replaced
// (created, for a dangling link), with its temporary beside it, and the links stay. A loop
// of links raises EFCreateError naming fileName.
void SaveFileAtomically(const std::string& fileName, const std::function<void(TStream&)>& write);
