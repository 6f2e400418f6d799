#include "command_line.h"

#include <iostream>

bool hasArgumentCount(int argc, const char* const argv[], int expected, const char* operands) {
    if (argc == expected + 1) {
        return true;
    }
    // A program can be started with no argv[0] at all; the usage line then
    // names no command rather than reading past the array.
    const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    std::cout << "Usage: " << program << " " << operands << "\n";
    return false;
}
