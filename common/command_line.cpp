#include "command_line.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#if !defined(ARCTOOLS_PROJECT) || !defined(ARCTOOLS_VERSION)
#error "CMake passes the project's name and version as ARCTOOLS_PROJECT and ARCTOOLS_VERSION"
#endif

namespace {

void printUsage(int argc, const char* const argv[], const std::vector<Operand>& operands) {
    // A program can be started with no argv[0] at all; the usage line then
    // names no command rather than reading past the array.
    const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    std::cout << "Usage: " << program;
    for (const Operand& operand : operands) {
        std::cout << " " << operand.name;
    }
    std::cout << "\n";
}

}  // namespace

bool hasArgumentCount(int argc, const char* const argv[], const std::vector<Operand>& operands) {
    // argc is tested first because an argc of 0 would make argc - 1 negative, and the cast would
    // turn that into a huge count.
    if (argc >= 1 && static_cast<std::size_t>(argc - 1) == operands.size()) {
        return true;
    }
    printUsage(argc, argv, operands);
    return false;
}

bool answersHelpOrVersion(int argc, const char* const argv[], const char* tool,
                          const std::vector<Operand>& operands) {
    if (argc != 2 || argv[1] == nullptr) {
        return false;
    }
    const std::string option = argv[1];
    if (option == "--version") {
        std::cout << tool << " (" << ARCTOOLS_PROJECT << ") " << ARCTOOLS_VERSION << "\n";
        return true;
    }
    if (option != "--help") {
        return false;
    }
    printUsage(argc, argv, operands);
    std::vector<Operand> rows = operands;
    rows.push_back({"--help", "print this help and exit"});
    rows.push_back({"--version", "print the name and version and exit"});
    std::size_t width = 0;
    for (const Operand& row : rows) {
        width = std::max(width, std::string(row.name).size());
    }
    for (const Operand& row : rows) {
        const std::string name = row.name;
        std::cout << "  " << name << std::string(width - name.size() + 2, ' ') << row.summary
                  << "\n";
    }
    return true;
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
