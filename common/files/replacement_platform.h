// The platform half of FileReplacement (replacement.cpp): the new file that
// a signal ending the run removes, how links at a path are followed, and
// what the system's codes mean. One file per platform:
// replacement_posix.cpp and replacement_windows.cpp.
#pragma once

#include <string>

#include "system_file.h"

namespace replacement_platform {

// The characters after which a path's last name starts.
extern const char kFolderSeparators[];

// True where a file that is open may not be renamed over (Windows): the old
// file is closed before the new one takes its place. Elsewhere it stays
// open, so that a copy over it after a refused rename writes into the very
// file that was checked.
extern const bool kOpenFileBlocksRename;

// Names `name` in `folder` as the new file that a signal ending the run
// removes (interruptions.h); clearPending() names none. Called with the
// signals held; `folder` stays open while it is named.
void setPending(const SystemFolder& folder, const std::string& name);
void clearPending();

// The path that `path` leads to once every symbolic link at its end is
// followed, read as text (at most 40, as the system allows); `path` where
// there are none.
std::string followLinks(const std::string& path);

// True when the system's code `error` of a failed create says that no new
// file may be made in that folder, or that the name is taken.
bool mayNotCreateHere(int error);
bool alreadyExists(int error);

// True when the system's code `error` of a failed rename says that the
// rename is refused where a write may still be allowed: a sticky folder, a
// file mounted on its path, another file system.
bool renameRefused(int error);

}  // namespace replacement_platform
