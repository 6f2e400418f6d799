#pragma once

// True when the command got exactly `expected` arguments (the program's own
// path not counted). Otherwise prints "Usage: <program> <operands>" on
// standard output, where <program> is the command as invoked.
bool hasArgumentCount(int argc, const char* const argv[], int expected, const char* operands);

// Runs a program's command and returns its exit status. Standard output shows
// each line as it is printed when it is a terminal, and is written in large
// blocks otherwise; it is flushed on every way out. No exception leaves: one
// that reaches here (memory exhausted, above all) ends the run with one
// "ERROR: " line and -1.
int runCommand(int argc, char* argv[], int (*command)(int, const char* const[]));
