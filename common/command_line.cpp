#include "command_line.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <new>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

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

namespace {

bool outputIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(STDOUT_FILENO) != 0;
#endif
}

}  // namespace

int runCommand(int argc, char* argv[], int (*command)(int, const char* const[])) {
    if (outputIsTerminal()) {
        // Someone is watching: every line as soon as it is complete, so that
        // a run that waits on a slow input shows where it is.
        std::cout << std::unitbuf;
    } else {
        // Into a file or a pipe: one buffer of our own, written in blocks.
        std::ios::sync_with_stdio(false);
    }
    int status = -1;
    try {
        status = command(argc, argv);
    } catch (const std::bad_alloc&) {
        std::cout << "ERROR: Out of memory: the run stopped here\n";
    } catch (const std::exception& failure) {
        std::cout << "ERROR: Unexpected failure: " << failure.what() << "\n";
    } catch (...) {
        std::cout << "ERROR: Unexpected failure\n";
    }
    std::cout.flush();
    return status;
}
