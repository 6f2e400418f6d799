// The platform half of the console (console.cpp): standard output and the
// standard descriptors. One file per platform: console_posix.cpp and
// console_windows.cpp.
#pragma once

#include <cstddef>

namespace console_platform {

// Writes at most `count` bytes from `bytes` to standard output, waiting
// until it takes some: the number written, or -1 with errno set.
long long writeOutput(const char* bytes, std::size_t count);

// Opens the null device on standard descriptor `fd` when it is closed.
void fillStandardDescriptor(int fd);

bool outputIsTerminal();

}  // namespace console_platform
