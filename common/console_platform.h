// The platform half of the console (console.cpp): standard output, the
// standard descriptors and how names are read. One file per platform:
// console_posix.cpp and console_windows.cpp.
#pragma once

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

}  // namespace console_platform
