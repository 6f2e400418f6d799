// The platform half of the console (console.cpp) and of the status line
// (status_line.cpp): standard output and error, the standard descriptors and
// how names are read. One file per platform: console_posix.cpp and
// console_windows.cpp.
#pragma once

#include <chrono>
#include <cstddef>

#include "shown_text.h"

namespace console_platform {

// Writes at most `count` bytes from `bytes` to standard output, waiting
// until it takes some: the number written, or -1 with errno set.
long long writeOutput(const char* bytes, std::size_t count);

// How fillStandardDescriptor() found a standard descriptor.
enum class Standard { open, filled, unfillable };

// Fills standard descriptor `fd` when it is closed, so that no file the tool
// opens can take its place: with the null device, or where there is none
// (an empty /dev), with a descriptor on which every read finds the end and
// no write can succeed.
Standard fillStandardDescriptor(int fd);

bool outputIsTerminal();

// How the console reads the bytes of names, which shown() follows: UTF-8 on
// POSIX systems; on Windows the ANSI code page that names are read in.
const NameReading& nameReading();

// The status line's terminal (status_line.h), on standard error.

// True when standard error is a terminal on which a line can be erased and
// drawn again: one whose TERM is not "dumb". Always false on Windows, which
// draws no status line.
bool statusTerminal();
// Writes all `count` bytes to standard error; false when a write fails.
bool writeStatus(const char* bytes, std::size_t count);
// The width of the terminal on standard error in columns, or 0 when it cannot
// be told.
unsigned statusColumns();
// False when the run is a background job of the terminal on standard error
// (another process group is its foreground one): nothing is drawn there then.
bool inForeground();
// How long ago the system started the process, where it tells (Linux); zero
// otherwise.
std::chrono::steady_clock::duration processAge();
// Tells eraseStatusNow() whether a status line stands.
void setStatusShown(bool shown);
// Erases a status line that stands (async-signal-safe).
void eraseStatusNow();

}  // namespace console_platform
