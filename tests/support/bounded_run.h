// Running the tools as child processes with a deadline (POSIX only), and
// what the tests of a run's outputs look for afterwards: leftovers of a
// replacement, file lists of fixtures, names long enough to fill a pipe.
#pragma once

#ifndef _WIN32
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace testing_support {

// How a child is started.
struct Launch {
    std::string argv0;           // argv[0]; the program's path when empty
    std::string cwd;             // the working folder; this one when empty
    int in = -2;                 // descriptor for standard input; -2: /dev/null
    int out = -2;                // for standard output; -2: a scratch file, read back
    std::vector<int> ignored;    // signals ignored from the start
    double seconds = 60;         // the deadline of the wait
};

// Starts `program` as a child with `args`: standard output goes to `outFile`
// unless `launch.out` gives a descriptor, standard error to `errFile`.
pid_t startChild(const std::string& program, const std::vector<std::string>& args,
                 const Launch& launch, const std::string& outFile, const std::string& errFile);

// Waits for `pid` at most `seconds`; a child still running then is killed and
// the test fails. The status as a shell sees it (128 + n for signal n), or -1.
int waitBounded(pid_t pid, double seconds, const char* what);

// Runs `program` to its end (bounded) with its output in files.
RunResult runBounded(const std::string& program, const std::vector<std::string>& args,
                     const Launch& launch = Launch());

// A launch in the working folder `cwd`.
Launch inFolder(const std::string& cwd);

// A shell command line; "$0" is the tool.
RunResult shell(const std::string& tool, const std::string& command, const std::string& cwd);

// The tools.
enum class Tool { arcmerge, arcsplit };
inline const std::string kArcsplit = toolPath(ARCSPLIT_EXE);
inline const std::string kArcmerge = toolPath(ARCMERGE_EXE);
inline const std::string kArclist = toolPath(ARCLIST_EXE);

// The permission bits of the file at `path`.
mode_t modeOf(const std::string& path);

// The names in `folder` that are leftovers of an interrupted replacement.
std::vector<std::string> leftovers(const std::string& folder);

// The file list of `entries`, one line each.
std::string listOf(const std::vector<FixtureEntry>& entries);

// An entry whose file is absent (listed, but not in the folder).
FixtureEntry absentEntry(const std::string& name, uint32_t o1, uint32_t o2, uint32_t o3);

// Long names, so that a few hundred entries print far more console text than
// a pipe holds (each "Adding file" or "Extracting:" line is about 250 bytes).
std::string longName(int i);

}  // namespace testing_support
#endif  // !_WIN32
