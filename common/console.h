// The tools' console: every line they print goes through here. Names and
// paths are shown so that none of their bytes can move the cursor, erase a
// line or start a line of its own; standard output is written through one
// buffer that remembers whether a write failed.
#pragma once

#include <ostream>
#include <string>

#include "system_file.h"

// `text` (a name or a path) as a console line shows it: C0 controls, DEL and
// the C1 controls (as raw bytes outside a valid UTF-8 sequence, or encoded
// in UTF-8) are written as \xHH; a backslash stays as it is unless it starts
// something that reads as \xHH, and then it is written as \x5c. Every other
// byte is shown as it is, so a shown name reads back as exactly one name.
std::string shown(const std::string& text);

// The stream that console lines are written to (standard output), or the
// one that redirectConsole() set for the calling thread.
std::ostream& console();

// Sends the calling thread's console lines to `stream` (null: to standard
// output again); returns the stream they went to before, or null.
std::ostream* redirectConsole(std::ostream* stream);

// Makes the process's console ready before any file is opened: descriptors
// 0, 1 and 2 that are closed are opened on the null device, so that no file
// the tool opens can take their place; standard output shows each line at
// once on a terminal and is written in large blocks otherwise.
void openConsole();

// Writes what is still buffered. True when every console write succeeded;
// otherwise one "ERROR: " line on standard error names the reason.
bool closeConsole();

// The file that standard output writes into when it is a regular file
// (console lines would land in it), or null.
const FileIdentity* consoleFile();
