// The tools' console: every line they print goes through here. Names and
// paths are shown so that none of their bytes can move the cursor, erase a
// line or start a line of its own; standard output is written through one
// buffer that remembers whether a write failed, and on a terminal that a
// status line shares, each write first erases the status line
// (status_line.h).
#pragma once

#include <ostream>
#include <string>

#include "failure.h"
#include "system_file.h"

// `text` (a name or a path) as a console line shows it (shown_text.h): its
// control characters as \xHH, a backslash as \x5c only where it would read
// as the start of \xHH, every other character as its bytes stand, so a shown
// name reads back as exactly one name. Characters are read as the system's
// console reads names: as UTF-8 on POSIX systems, where C0, DEL and the C1
// controls (raw bytes 0x80 to 0x9F outside a valid sequence, or encoded in
// UTF-8) are controls; on Windows in the ANSI code page that names are read
// in, where a double-byte character stays whole and the controls are C0,
// DEL and whatever the code page maps to a C1 control or does not define.
std::string shown(const std::string& text);

// A path in the file layer's text (a command-line argument, or a path made
// from one) as a console line shows it: in the bytes the system shows it in
// (on Windows the ANSI code page, as the system gives a program its command
// line), then as shown() shows them.
std::string shownPath(const std::string& path);

// The path of `name` (bytes from an archive or a list) below the folder
// argument `folderArg`, as a console line shows it: the folder as
// shownPath() shows it, followed by the name's own bytes.
std::string shownPath(const std::string& folderArg, const std::string& name);

// The stream that console lines are written to (standard output), or the
// one that redirectConsole() set for the calling thread.
std::ostream& console();

// Sends the calling thread's console lines to `stream` (null: to standard
// output again); returns the stream they went to before, or null.
std::ostream* redirectConsole(std::ostream* stream);

// Prints the one "ERROR: " line that tells `failure`.
void report(const Failure& failure);

// Prints the lines of opening the archive at `path` with the outcome
// `failure` of openArchive(): "Opened file <path>" once its header and
// directory are in memory; before it, when they could not be loaded, the
// load's line and "ERROR: Could not open file '<path>'"; after it, for a
// header that cannot be used, "ERROR: Invalid archive '<path>': <reason>".
// True when the archive can be used.
bool reportOpening(const std::string& path, const Failure& failure);

// Makes the process's console ready before any file is opened: descriptors
// 0, 1 and 2 that are closed are filled (with the null device, or where
// there is none with a descriptor no write succeeds on), so that no file the
// tool opens can take their place, and console lines then go nowhere, as
// into the null device; standard output shows each line at once on a
// terminal and is written in large blocks otherwise. False when a closed
// descriptor could not be filled: the run must end at once.
bool openConsole();

// Writes what is still buffered. True when every console write succeeded;
// otherwise one "ERROR: " line on standard error names the reason.
bool closeConsole();

// The file that standard output writes into when it is a regular file
// (console lines would land in it), or null.
const FileIdentity* consoleFile();

// Why a file must not be written: it is consoleFile().
constexpr char kConsoleRefusal[] = "it is where the console lines go";

class FileReplacement;

// True, after the line "ERROR: Refusing to write '<path>': it is where the
// console lines go", when the file that `replacement`, opened at `path`,
// replaces is the one that the console lines go to.
bool refusedAsConsole(const std::string& path, const FileReplacement& replacement);
