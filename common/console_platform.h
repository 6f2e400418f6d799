// The platform half of the console (console.cpp): standard output and the
// standard descriptors. One file per platform: console_posix.cpp and
// console_windows.cpp.
#pragma once

#include <cstddef>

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

}  // namespace console_platform
