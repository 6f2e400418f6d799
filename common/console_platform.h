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

// Opens the null device on standard descriptor `fd` when it is closed.
void fillStandardDescriptor(int fd);

bool outputIsTerminal();

// How the console reads the bytes of names, which shown() follows: UTF-8 on
// POSIX systems; on Windows the ANSI code page that names are read in.
const NameReading& nameReading();

}  // namespace console_platform
