#pragma once

#include <string>
#include <vector>

// One argument of a program, as the usage line names it, and what it is.
struct Operand {
    const char* name;     // "<.pac file>"
    const char* summary;  // one line, for --help
};

// An option a program takes: a word of its own, set or not.
struct Option {
    const char* shortName;  // "-p"
    const char* longName;   // "--parents"
    const char* summary;    // one line, for --help
};

// A command line with its options taken out.
struct CommandLine {
    std::vector<std::string> operands;  // in their order
    std::vector<bool> set;              // one per option, in its order
};

// Takes the options out of the command line (the program's own path not
// counted): an argument that is exactly the short or the long name of one of
// `options` sets it, wherever it stands, until an argument "--", which is
// dropped and makes every argument after it an operand. Every other argument
// is an operand ("-", "-x" and "--parent" among them).
CommandLine readCommandLine(int argc, const char* const argv[], const std::vector<Option>& options);

// True when the command got exactly one argument per operand (the program's
// own path not counted). Otherwise prints "Usage: <program> <operands>" on
// standard output, where <program> is the command as invoked.
bool hasArgumentCount(int argc, const char* const argv[], const std::vector<Operand>& operands);

// The same for the operands that readCommandLine() found.
bool hasOperandCount(const CommandLine& line, int argc, const char* const argv[],
                     const std::vector<Operand>& operands);

// True when the only argument is --help or --version, after printing on
// standard output the usage line and one line per operand and per option,
// or the tool's name and the arctools version. Any other command line
// prints nothing.
bool answersHelpOrVersion(int argc, const char* const argv[], const char* tool,
                          const std::vector<Operand>& operands,
                          const std::vector<Option>& options = {});

// The folder argument `argument` as the tools join names to it: one that
// names an existing folder, or a link to one, is taken as that folder (a
// separator is put at its end when none is there: "out" is "out/", see
// folderPrefix()); any other stays a plain prefix, so that "pre_" places
// "pre_FileList.txt" in the current folder. The disk is asked once, here.
std::string folderArgument(const std::string& argument);

// Runs a program's command and returns its exit status. Standard output shows
// each line as it is printed when it is a terminal, and is written in large
// blocks otherwise; it is flushed on every way out. No exception leaves: one
// that reaches here (memory exhausted, above all) ends the run with one
// "ERROR: " line and -1.
int runCommand(int argc, char* argv[], int (*command)(int, const char* const[]));

#ifdef _WIN32
// Windows: the command line as wide characters, each argument handed to the
// command in UTF-8, so that every path a user types reaches the file it
// names, whatever the ANSI code page (a plain main gets the arguments in the
// code page, each character it lacks replaced by a look-alike or "?").
int runCommand(int argc, wchar_t* argv[], int (*command)(int, const char* const[]));
#define ARCTOOLS_MAIN(command) \
    int wmain(int argc, wchar_t* argv[]) { return runCommand(argc, argv, command); }
#else
#define ARCTOOLS_MAIN(command) \
    int main(int argc, char* argv[]) { return runCommand(argc, argv, command); }
#endif
