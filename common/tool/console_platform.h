// The platform half of the console (console.cpp) and of the status line
// (status_line.cpp): standard output and error, the standard descriptors and
// how names are read. One file per platform: console_posix.cpp and
// console_windows.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "shown_text.h"

namespace console_platform {

// Writes at most `count` bytes from `bytes` to standard output, waiting
// until it takes some: the number written, or -1 with the failure's code in
// `error`, which outputErrorText() puts into words.
long long writeOutput(const char* bytes, std::size_t count, int& error);
// The words for a code that writeOutput() gave, or for the system's code
// for a disk without room (noRoomError()).
std::string outputErrorText(int error);

// How fillStandardDescriptor() found a standard descriptor.
enum class Standard { open, filled, unfillable };

// Fills standard descriptor `fd` when it is closed, so that no file the tool
// opens can take its place: with the null device, or where there is none
// (an empty /dev), with a descriptor on which every read finds the end and
// no write can succeed.
Standard fillStandardDescriptor(int fd);

bool outputIsTerminal();

// How standard output reaches the screen while the run goes on: as the
// terminal itself; through another program that may show it on the same
// terminal as it comes (a pipe or a socket: "| tee log", "| cat"); or not at
// all (a file, a device).
enum class OutputReach { terminal, relayed, apart };
OutputReach outputReach();
// The bytes written to standard output that the program reading it has not
// taken yet, where the system tells (a pipe); 0 otherwise.
std::size_t outputUnread();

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
// Whether one stands: false once eraseStatusNow() erased it.
bool statusStillShown();
// Erases a status line that stands (async-signal-safe).
void eraseStatusNow();

// The status line is drawn from the start of its row, the text followed by
// an erasure to the end of the screen, and leaves the cursor back at that
// start: a terminal that wraps the line anew when it is made narrower keeps
// the cursor at its start, so an erasure from there takes every row the
// line came to take, and no row above it (a terminal that does not wrap it
// again keeps it on one row). kStatusEnd follows the text; kStatusErase
// erases it.
constexpr char kStatusEnd[] = "\033[J\r";
constexpr char kStatusErase[] = "\r\033[J";

}  // namespace console_platform
