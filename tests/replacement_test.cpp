// What a run leaves behind when it is interrupted, fails or meets an unusual
// console: the archive and the file list are replaced whole or not at all
// (signals, SIGKILL, write failures, links and devices as the output), closed
// standard descriptors and a console that is itself an output, names shown
// with their control characters escaped, console write failures counted,
// named pipes that would block an open, and ".." beside a symbolic link.
// Everything runs the real programs as processes; every wait has a deadline.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "console.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// ---------------------------------------------------------------- shown()

// Reads a shown name back: every \xHH is one byte, every other byte itself.
std::string readBack(const std::string& text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
            hex(text[i + 2]) >= 0 && hex(text[i + 3]) >= 0) {
            out += static_cast<char>(hex(text[i + 2]) * 16 + hex(text[i + 3]));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// No byte of a shown name moves the cursor or starts a line: no C0 control,
// no DEL, no UTF-8 encoded C1 control. (Raw C1 bytes: see EverySingleByte.)
bool holdsNoControl(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return false;
        if (byte == 0xC2 && i + 1 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            return false;
        }
    }
    return true;
}

struct ShownCase {
    const char* label;
    std::string raw;
    std::string shown;
};

TEST(Shown, EscapesEveryControlAndNothingElse) {
    const std::vector<ShownCase> cases = {
        {"plain", "readme.txt", "readme.txt"},
        {"cursor up, erase line, fake line",
         "\x1b[1A\x1b[2KExtracting: readme.txt",
         "\\x1b[1A\\x1b[2KExtracting: readme.txt"},
        {"line feed", "a\nERROR: b", "a\\x0aERROR: b"},
        {"carriage return", "a\rb", "a\\x0db"},
        {"tab", "a\tb", "a\\x09b"},
        {"bell", "\x07", "\\x07"},
        {"NUL", std::string("a\0b", 3), "a\\x00b"},
        {"DEL", "a\x7f", "a\\x7f"},
        {"raw C1 NEL", "a\x85z", "a\\x85z"},
        {"raw C1 CSI", "\x9b" "2J", "\\x9b2J"},
        {"UTF-8 NEL", "a\xc2\x85z", "a\\xc2\\x85z"},
        {"UTF-8 CSI", "\xc2\x9b" "2J", "\\xc2\\x9b2J"},
        {"UTF-8 first C1", "\xc2\x80", "\\xc2\\x80"},
        {"e acute stays", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"no-break space stays", "a\xc2\xa0z", "a\xc2\xa0z"},
        {"three-byte sequence stays", "\xe2\x82\xac", "\xe2\x82\xac"},
        {"four-byte sequence stays", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"lone lead byte stays", "a\xc3", "a\xc3"},
        {"invalid byte above C1 stays", "\xff\xa0", "\xff\xa0"},
        {"overlong NUL: lead stays, continuation escaped", "\xc0\x80", "\xc0\\x80"},
        {"Windows path", "C:\\dir\\sub\\file.txt", "C:\\dir\\sub\\file.txt"},
        {"backslash x but not two hex digits", "\\xg1\\x4", "\\xg1\\x4"},
        {"backslash that reads as an escape", "\\x41", "\\x5cx41"},
        {"upper-case hex is an escape too", "a\\xAFb", "a\\x5cxAFb"},
        {"doubled backslash before x41", "\\\\x41", "\\\\x5cx41"},
    };
    for (const ShownCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(shown(c.raw), c.shown);
        EXPECT_EQ(readBack(shown(c.raw)), c.raw);
        EXPECT_TRUE(holdsNoControl(shown(c.raw)));
    }
}

// Each single byte: the controls as \xHH in lower case, every other byte as it is.
TEST(Shown, EverySingleByte) {
    static const char kHex[] = "0123456789abcdef";
    for (int value = 0; value < 256; ++value) {
        const std::string raw(1, static_cast<char>(value));
        const bool control = value < 0x20 || value == 0x7F || (value >= 0x80 && value <= 0x9F);
        const std::string expected =
            control ? std::string("\\x") + kHex[value >> 4] + kHex[value & 15] : raw;
        EXPECT_EQ(shown(raw), expected) << "byte " << value;
    }
}

// Names mixed from the bytes that matter: whatever is shown has no control
// in it and reads back as exactly the name it came from.
TEST(Shown, EveryMixedNameReadsBackAsItself) {
    const std::string alphabet = std::string("\\x4aF g\x1b\n\x7f\xc2\x85\x9b\xc3\xa9\xe2\x82\xac", 20);
    const std::string noise = patternBytes(4000 * 12, 9);
    for (int n = 0; n < 4000; ++n) {
        std::string raw;
        for (int k = 0; k < 12; ++k) {
            raw += alphabet[static_cast<unsigned char>(noise[n * 12 + k]) % alphabet.size()];
        }
        const std::string text = shown(raw);
        ASSERT_EQ(readBack(text), raw) << text;
        ASSERT_TRUE(holdsNoControl(text)) << text;
    }
}

#ifndef _WIN32
// ------------------------------------------------------- running a process

struct Launch {
    std::string argv0;           // argv[0]; the program's path when empty
    std::string cwd;             // the working folder; this one when empty
    int in = -2;                 // descriptor for standard input; -2: /dev/null
    int out = -2;                // for standard output; -2: a scratch file, read back
    std::vector<int> ignored;    // signals ignored from the start
    double seconds = 60;         // the deadline of the wait
};

// The signals the tools handle start as they would from a shell (a test
// runner may have changed them), unless the case ignores them.
void resetSignals(const std::vector<int>& ignored) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(signal, SIG_DFL);
    for (int signal : ignored) std::signal(signal, SIG_IGN);
}

// Starts `program` as a child; its standard error goes to `errFile`.
pid_t start(const std::string& program, const std::vector<std::string>& args,
            const Launch& launch, const std::string& outFile, const std::string& errFile) {
    std::vector<std::string> strings{launch.argv0.empty() ? program : launch.argv0};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        resetSignals(launch.ignored);
        const int in = launch.in == -2 ? ::open("/dev/null", O_RDONLY) : launch.in;
        const int out = launch.out == -2 ? ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                                         : launch.out;
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0) {
            _exit(127);
        }
        if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0) _exit(127);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// Waits for `pid` at most `seconds`; a child still running then is killed and
// the test fails. The status as a shell sees it (128 + n for signal n), or -1.
int waitBounded(pid_t pid, double seconds, const char* what) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0) return -1;
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << what << " did not end within " << seconds << " s";
            return -1;
        }
        usleep(5000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs `program` to its end (bounded) with its output in files.
RunResult runBounded(const std::string& program, const std::vector<std::string>& args,
                     const Launch& launch = Launch()) {
    TempDir scratch;
    const pid_t pid = start(program, args, launch, scratch / "out", scratch / "err");
    RunResult result;
    if (pid < 0) return result;
    result.exitCode = waitBounded(pid, launch.seconds, program.c_str());
    if (launch.out == -2) result.out = readBytes(scratch / "out");
    result.err = readBytes(scratch / "err");
    return result;
}

// A shell command line; "$0" is the tool.
RunResult shell(const std::string& tool, const std::string& command, const std::string& cwd) {
    Launch launch;
    launch.cwd = cwd;
    return runBounded("/bin/sh", {"-c", command, tool}, launch);
}

const std::string kArcsplit = ARCSPLIT_EXE;
const std::string kArcmerge = ARCMERGE_EXE;
const std::string kArclist = ARCLIST_EXE;

mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The names in `folder` that are leftovers of an interrupted replacement.
std::vector<std::string> leftovers(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& name : listFolder(folder)) {
        if (name.find(".arcmerge-") != std::string::npos ||
            name.find(".arcsplit-") != std::string::npos) {
            found.push_back(name);
        }
    }
    return found;
}

std::string listOf(const std::vector<FixtureEntry>& entries) {
    std::string list;
    for (const FixtureEntry& e : entries) {
        list += e.name + " " + std::to_string(e.opaque1) + " " + std::to_string(e.opaque2) + " " +
                std::to_string(e.opaque3) + "\n";
    }
    return list;
}

FixtureEntry absentEntry(const std::string& name, uint32_t o1, uint32_t o2, uint32_t o3) {
    FixtureEntry entry{name, "", o1, o2, o3};
    entry.absent = true;
    return entry;
}

// Long names, so that a few hundred entries print far more console text than
// a pipe holds (each "Adding file" or "Extracting:" line is about 250 bytes).
std::string longName(int i) {
    return "entry-" + std::to_string(10000 + i) + "-" + std::string(230, 'n');
}

// ----------------------------------------- replaced whole or not at all

enum class Tool { arcmerge, arcsplit };

// One tool's run on many entries, set up in `dir`: `output` is the file it
// replaces (the archive, or the file list), holding `old` with mode 0640
// before the run, and `fresh` is what a finished run puts there.
struct BusyRun {
    std::string program;
    std::vector<std::string> args;
    std::string folder;  // where the output and any leftover are
    std::string output;
    std::string leftoverPattern;
    std::string old;
    std::string fresh;
};

BusyRun prepareBusyRun(Tool tool, const TempDir& dir) {
    const int count = 700;  // about 175 KB of console lines
    BusyRun run;
    run.old = "the previous output, edited by hand\n";
    if (tool == Tool::arcmerge) {
        // The listed files are absent: entries without data, no error.
        std::vector<FixtureEntry> entries;
        for (int i = 0; i < count; ++i) entries.push_back(absentEntry(longName(i), 1, 2, 3));
        fs::create_directory(dir / "in");
        writeBytes(dir / "in/FileList.txt", listOf(entries));
        run.program = kArcmerge;
        run.args = {"in/", "FileList.txt", "o.pac"};
        run.folder = dir.path();
        run.output = dir / "o.pac";
        run.leftoverPattern = R"(o\.pac\.arcmerge-[A-Za-z0-9]{6})";
        run.fresh = buildArchive(entries);
    } else {
        std::vector<FixtureEntry> entries;
        for (int i = 0; i < count; ++i) entries.push_back({longName(i), "d", 4, 5, 6});
        writeBytes(dir / "a.pac", buildArchive(entries));
        fs::create_directory(dir / "out");
        run.program = kArcsplit;
        run.args = {"a.pac", "out/"};
        run.folder = dir / "out";
        run.output = dir / "out/FileList.txt";
        run.leftoverPattern = R"(FileList\.txt\.arcsplit-[A-Za-z0-9]{6})";
        run.fresh = listOf(entries);
    }
    writeBytes(run.output, run.old);
    fs::permissions(run.output, fs::perms(0640));
    return run;
}

struct Interruption {
    const char* name;
    Tool tool;
    int signal;
    bool ignored;  // ignored from the start
};

void PrintTo(const Interruption& c, std::ostream* os) { *os << c.name; }

class Interrupted : public ::testing::TestWithParam<Interruption> {};

// The tool is made to wait at a known point: its standard output is a pipe
// that holds little and that nobody reads, so it blocks on a console write
// in the middle of its entries, with the new file open beside the output.
// Then the signal comes (SIGPIPE: the reader goes away, as `| head -1` does).
TEST_P(Interrupted, TheOutputKeepsItsOldBytesOrTheNewOnesWhole) {
    const Interruption& c = GetParam();
    TempDir dir;
    const BusyRun busy = prepareBusyRun(c.tool, dir);
    std::vector<std::string> before = listFolder(busy.folder);

    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
#ifdef F_SETPIPE_SZ
    fcntl(ends[1], F_SETPIPE_SZ, 4096);  // the smallest a pipe may be; best effort
#endif
    Launch launch;
    launch.cwd = dir.path();
    launch.out = ends[1];
    if (c.ignored) launch.ignored = {c.signal};
    TempDir scratch;  // standard error, apart from the folders checked
    const pid_t pid = start(busy.program, busy.args, launch, "", scratch / "stderr");
    ASSERT_GT(pid, 0);
    close(ends[1]);
    int reader = ends[0];

    // The first console bytes arrive: the run is in the middle of its entries.
    pollfd ready{reader, POLLIN, 0};
    const bool wrote = poll(&ready, 1, 30000) == 1;
    EXPECT_TRUE(wrote) << "no console line within 30 s";
    // The new file is there beside the output, which is still untouched.
    const std::vector<std::string> during = leftovers(busy.folder);
    ASSERT_EQ(during.size(), 1u) << ::testing::PrintToString(listFolder(busy.folder));
    EXPECT_TRUE(std::regex_match(during[0], std::regex(busy.leftoverPattern))) << during[0];
    EXPECT_EQ(readBytes(busy.output), busy.old);

    if (c.signal == SIGPIPE) {
        close(reader);
        reader = -1;
    } else {
        kill(pid, c.signal);
    }
    if (c.ignored && reader >= 0) {
        // The signal changed nothing: let the run go on to its end.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        char chunk[65536];
        while (std::chrono::steady_clock::now() < end) {
            pollfd more{reader, POLLIN, 0};
            if (poll(&more, 1, 100) <= 0) continue;
            if (read(reader, chunk, sizeof chunk) <= 0) break;
        }
    }
    const int status = waitBounded(pid, 30, busy.program.c_str());
    if (reader >= 0) close(reader);
    const std::string err = readBytes(scratch / "stderr");

    if (c.ignored) {
        // Finished: the output replaced whole, with its mode kept.
        EXPECT_TRUE(readBytes(busy.output) == busy.fresh) << "the output is not the new one";
        EXPECT_EQ(modeOf(busy.output), 0640u);
        if (c.signal == SIGPIPE) {
            EXPECT_EQ(status, 255);
            EXPECT_EQ(err, "ERROR: Could not write to standard output: Broken pipe\n");
        } else {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(err, "");
        }
        EXPECT_EQ(leftovers(busy.folder), std::vector<std::string>{});
        return;
    }
    EXPECT_EQ(status, 128 + c.signal) << "the run must end by the signal itself";
    EXPECT_EQ(readBytes(busy.output), busy.old);
    EXPECT_EQ(modeOf(busy.output), 0640u);
    if (c.signal == SIGKILL) {
        // Nothing can clean up: exactly the one clearly named leftover remains.
        EXPECT_EQ(leftovers(busy.folder), during);
    } else {
        EXPECT_EQ(leftovers(busy.folder), std::vector<std::string>{});
    }
    std::vector<std::string> after = listFolder(busy.folder);
    if (c.tool == Tool::arcsplit) {
        // The entries written so far stay; only the list matters here.
        before = {"FileList.txt"};
        after.erase(std::remove_if(after.begin(), after.end(),
                                   [](const std::string& n) { return n.rfind("entry-", 0) == 0; }),
                    after.end());
        if (c.signal == SIGKILL) before.push_back(during[0]);
    } else if (c.signal == SIGKILL) {
        before.push_back(during[0]);
        std::sort(before.begin(), before.end());
    }
    EXPECT_EQ(after, before);
}

std::vector<Interruption> interruptions() {
    std::vector<Interruption> all;
    for (Tool tool : {Tool::arcmerge, Tool::arcsplit}) {
        const bool merge = tool == Tool::arcmerge;
        all.push_back({merge ? "ArcmergeSIGINT" : "ArcsplitSIGINT", tool, SIGINT, false});
        all.push_back({merge ? "ArcmergeSIGTERM" : "ArcsplitSIGTERM", tool, SIGTERM, false});
        all.push_back({merge ? "ArcmergeSIGHUP" : "ArcsplitSIGHUP", tool, SIGHUP, false});
        all.push_back({merge ? "ArcmergeSIGPIPE" : "ArcsplitSIGPIPE", tool, SIGPIPE, false});
        all.push_back({merge ? "ArcmergeSIGKILL" : "ArcsplitSIGKILL", tool, SIGKILL, false});
        all.push_back({merge ? "ArcmergeIgnoredSIGINT" : "ArcsplitIgnoredSIGINT", tool, SIGINT,
                       true});
        all.push_back({merge ? "ArcmergeIgnoredSIGPIPE" : "ArcsplitIgnoredSIGPIPE", tool, SIGPIPE,
                       true});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, ::testing::ValuesIn(interruptions()),
                         [](const ::testing::TestParamInfo<Interruption>& info) {
                             return std::string(info.param.name);
                         });
#endif  // !_WIN32

}  // namespace
