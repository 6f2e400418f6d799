/*
 * Turns a tool's argument array into option flags and operands, answers help and version requests,
 * and wraps the tool's command with console set-up and exception handling. runCommand() is the
 * outer layer: it opens the console, calls the command it is given and turns an escaping exception
 * into a message and status -1. Inside a command, answersHelpOrVersion() belongs before the count
 * checks, which would take a lone "--help" for an operand. The count checks print the usage line
 * themselves when they fail, so a caller only has to stop.
 */
#include "command_line.h"

#include <algorithm>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>
#include <cwchar>

#include "console.h"
#include "paths.h"
#include "system_file.h"
#ifdef _WIN32
#include "windows_text.h"
#endif

#if !defined(ARCTOOLS_PROJECT) || !defined(ARCTOOLS_VERSION)
#error "CMake passes the project's name and version as ARCTOOLS_PROJECT and ARCTOOLS_VERSION"
#endif

namespace {

void printUsage(int argc, const char* const argv[], const std::vector<Operand>& operands) {
    // A program can be started with no argv[0] at all; the usage line then
    // names no command rather than reading past the array.
    const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    console() << "Usage: " << shownPath(program);
    for (const Operand& operand : operands) {
        console() << " " << operand.name;
    }
    console() << "\n";
}

}  // namespace

CommandLine readCommandLine(int argc, const char* const argv[], const std::vector<Option>& options) {
    CommandLine line;
    // One flag for each entry of `options`, in the same order: set[k] tells whether options[k] was
    // given, and giving it twice changes nothing.
    line.set.assign(options.size(), false);
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i] != nullptr ? argv[i] : "";
        // Only the first "--" is dropped; a later one is an operand like any other word, as is
        // "-x" after it.
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
            continue;
        }
        bool isOption = false;
        for (std::size_t k = 0; k < options.size() && !optionsEnded && !isOption; ++k) {
            isOption = argument == options[k].shortName || argument == options[k].longName;
            if (isOption) line.set[k] = true;
        }
        // A word that matches no option is kept as an operand even when it starts with a dash, so
        // an unknown option raises the count that hasOperandCount() compares.
        if (!isOption) line.operands.push_back(argument);
    }
    return line;
}

bool hasArgumentCount(int argc, const char* const argv[], const std::vector<Operand>& operands) {
    // The test of argc comes first because with argc 0 the cast would turn -1 into a huge count.
    if (argc >= 1 && static_cast<std::size_t>(argc - 1) == operands.size()) {
        return true;
    }
    printUsage(argc, argv, operands);
    return false;
}

bool hasOperandCount(const CommandLine& line, int argc, const char* const argv[],
                     const std::vector<Operand>& operands) {
    if (line.operands.size() == operands.size()) return true;
    printUsage(argc, argv, operands);
    return false;
}

std::string folderArgument(const std::string& argument) {
    const std::string prefix = folderPrefix(argument);
    // Where the prefix adds nothing, the file system is not asked at all.
    if (prefix == argument) return argument;
    bool exists = false;
    FileStatus status;
    int error = 0;
    // pathStatus() follows symbolic links, so a link to a folder counts as one. A path that is
    // missing or cannot be examined comes back unchanged.
    const bool folder =
        pathStatus(argument, exists, status, error) && exists && status.kind == FileKind::folder;
    return folder ? prefix : argument;
}

bool answersHelpOrVersion(int argc, const char* const argv[], const char* tool,
                          const std::vector<Operand>& operands,
                          const std::vector<Option>& options) {
    // Answers only when the request is the sole argument; "--help" beside another word is left to
    // the caller's own parsing.
    if (argc != 2 || argv[1] == nullptr) {
        return false;
    }
    const std::string option = argv[1];
    if (option == "--version") {
        console() << tool << " (" << ARCTOOLS_PROJECT << ") " << ARCTOOLS_VERSION << "\n";
        return true;
    }
    if (option != "--help") {
        return false;
    }
    printUsage(argc, argv, operands);
    std::vector<std::pair<std::string, const char*>> rows;
    for (const Operand& operand : operands) rows.emplace_back(operand.name, operand.summary);
    for (const Option& option : options) {
        rows.emplace_back(std::string(option.shortName) + ", " + option.longName, option.summary);
    }
    rows.emplace_back("--help", "print this help and exit");
    rows.emplace_back("--version", "print the name and version and exit");
    std::size_t width = 0;
    // The widest first column must be known before any row is printed. With a width of 9, "--help"
    // (6 bytes) is followed by 9 - 6 + 2 = 5 spaces, and a 9-byte name by 2.
    for (const auto& row : rows) width = std::max(width, row.first.size());
    for (const auto& row : rows) {
        console() << "  " << row.first << std::string(width - row.first.size() + 2, ' ')
                  << row.second << "\n";
    }
    return true;
}

int runCommand(int argc, char* argv[], int (*command)(int, const char* const[])) {
    // Nowhere safe to write: nothing is done.
    if (!openConsole()) return -1;
    failWritesPastTheSizeLimit();
    // Stays -1 when the command throws, since the assignment below is then never reached; control
    // still goes on to closeConsole().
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

#ifdef _WIN32
int runCommand(int argc, wchar_t* argv[], int (*command)(int, const char* const[])) {
    std::vector<std::string> texts;
    std::vector<char*> pointers;
    try {
        for (int i = 0; i < argc; ++i) {
            texts.push_back(argv[i] != nullptr ? utf8Text(argv[i], std::wcslen(argv[i])) : "");
        }
        // Pointers are taken only once `texts` is complete: a push_back that grows the vector
        // moves its strings, which can leave earlier pointers dangling.
        for (std::string& text : texts) pointers.push_back(&text[0]);
        // Ends the array with a null pointer, as argv ends in C; argc does not count it.
        pointers.push_back(nullptr);
    } catch (const std::bad_alloc&) {
        // The other runCommand() has not run yet on this path, so the console is opened and closed
        // here for the message.
        openConsole();
        console() << "ERROR: Out of memory: the run stopped here\n";
        closeConsole();
        return -1;
    }
    // The pointers lead into `texts`, which lives until this call returns.
    return runCommand(argc, pointers.data(), command);
}
#endif
