#include "command_line.h"

#include <exception>
#include <new>

#include "console.h"

bool hasArgumentCount(int argc, const char* const argv[], int expected, const char* operands) {
    if (argc == expected + 1) {
        return true;
    }
    // A program can be started with no argv[0] at all; the usage line then
    // names no command rather than reading past the array.
    const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    console() << "Usage: " << shown(program) << " " << operands << "\n";
    return false;
}

int runCommand(int argc, char* argv[], int (*command)(int, const char* const[])) {
    openConsole();
    int status = -1;
    try {
        status = command(argc, argv);
    } catch (const std::bad_alloc&) {
        console() << "ERROR: Out of memory: the run stopped here\n";
    } catch (const std::exception& failure) {
        console() << "ERROR: Unexpected failure: " << shown(failure.what()) << "\n";
    } catch (...) {
        console() << "ERROR: Unexpected failure\n";
    }
    // Lines that could not be written make the run a failure, once its work
    // is done.
    if (!closeConsole()) status = -1;
    return status;
}
