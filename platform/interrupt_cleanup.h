// Temporary files that an interrupted run removes before it ends. A save registers its
// temporary while it lives; the handlers installed by RemoveTemporariesOnInterrupt unlink
// every registered name and end the process, so Ctrl+C, a terminal closing or a kill in the
// middle of a save leave nothing behind.
#pragma once

#include <string>

namespace tolvo {

// Creates a new file from pattern (ending in "XXXXXX", as mkstemp) and registers it as a
// live temporary; the interrupting signals are blocked meanwhile, so no handler runs between
// the creation and the registration. Returns the open descriptor and stores the name in
// pattern, and its place in the register in slot; -1 with errno set on failure (nothing
// registered). When the register is full or the name too long for it, the file is created
// all the same and slot is -1.
int CreateLiveTemporary(std::string& pattern, int& slot);

// Forgets the temporary in slot (after it was renamed or removed); -1 is ignored.
void ForgetLiveTemporary(int slot);

// Installs handlers for SIGINT, SIGTERM and SIGHUP that unlink every live temporary and end
// the process with status 128 + the signal number (130, 143, 129). Signals ignored when the
// program started (nohup, a background job's SIGINT) stay ignored.
void RemoveTemporariesOnInterrupt();

// Unlinks every live temporary; async-signal-safe. For the handlers and for tests.
void RemoveLiveTemporaries();

}  // namespace tolvo
