// The platform half of FileReplacement (replacement.cpp): naming, moving and
// removing files, and removing the new file when the run is interrupted.
// One file per platform: replacement_posix.cpp and replacement_windows.cpp.
#pragma once

#include <string>

#include "system_file.h"

namespace replacement_platform {

// The characters after which a path's last name starts.
extern const char kFolderSeparators[];

// Holds the interruptions (see replacement.h) until as many releases as holds
// have been made: one that arrives meanwhile is delivered then. Nothing is
// held where the handler runs on a thread of its own.
void holdInterruptions();
void releaseInterruptions();

// Names `path` as the new file that an interruption removes, and starts
// watching for interruptions; clearPending() names none.
void setPending(const std::string& path);
void clearPending();

// The path that `path` leads to once every symbolic link at its end is
// followed (at most 40, as the system allows); `path` where there are none.
std::string followLinks(const std::string& path);

// True when the system's code `error` of a failed create says that no new
// file may be made in that folder, or that the name is taken.
bool mayNotCreateHere(int error);
bool alreadyExists(int error);

// True when the system's code `error` of a failed rename says that the
// rename is refused where a write may still be allowed: a sticky folder, a
// file mounted on its path, another file system.
bool renameRefused(int error);

// Moves `from` over `to` in one step; false with the system's code in `error`.
bool moveOver(const std::string& from, const std::string& to, int& error);

}  // namespace replacement_platform
