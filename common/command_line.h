#pragma once

// True when the command got exactly `expected` arguments (the program's own
// path not counted). Otherwise prints "Usage: <program> <operands>" on
// standard output, where <program> is the command as invoked.
bool hasArgumentCount(int argc, const char* const argv[], int expected, const char* operands);
