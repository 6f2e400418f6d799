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
#include <functional>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "console.h"
#include "shown_text.h"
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

// A name as the UTF-8 rule shows it, the rule of shown() on POSIX systems
// (on Windows names are read in the ANSI code page: code_page_test.cpp).
std::string utf8Shown(const std::string& raw) {
    const std::string text = shownWith(raw, Utf8Reading());
#ifndef _WIN32
    EXPECT_EQ(shown(raw), text) << raw;
#endif
    return text;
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
        const std::string text = utf8Shown(c.raw);
        EXPECT_EQ(text, c.shown);
        EXPECT_EQ(readBack(text), c.raw);
        EXPECT_TRUE(holdsNoControl(text));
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
        EXPECT_EQ(utf8Shown(raw), expected) << "byte " << value;
    }
}

// Names mixed from the bytes that matter: whatever is shown has no control
// in it and reads back as exactly the name it came from.
TEST(Shown, EveryMixedNameReadsBackAsItself) {
    const std::string alphabet = "\\x4aF g\x1b\n\x7f\xc2\x85\x9b\xc3\xa9\xe2\x82\xac";
    const std::string noise = patternBytes(4000 * 12, 9);
    for (int n = 0; n < 4000; ++n) {
        std::string raw;
        for (int k = 0; k < 12; ++k) {
            raw += alphabet[static_cast<unsigned char>(noise[n * 12 + k]) % alphabet.size()];
        }
        const std::string text = utf8Shown(raw);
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
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) std::signal(signal, SIG_DFL);
    }
    for (int signal : ignored) std::signal(signal, SIG_IGN);
    // A signal that dumps a core leaves no file in the folders checked.
    const struct rlimit noCore {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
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

Launch inFolder(const std::string& cwd) {
    Launch launch;
    launch.cwd = cwd;
    return launch;
}

// A shell command line; "$0" is the tool.
RunResult shell(const std::string& tool, const std::string& command, const std::string& cwd) {
    Launch launch;
    launch.cwd = cwd;
    return runBounded("/bin/sh", {"-c", command, tool}, launch);
}

const std::string kArcsplit = toolPath(ARCSPLIT_EXE);
const std::string kArcmerge = toolPath(ARCMERGE_EXE);
const std::string kArclist = toolPath(ARCLIST_EXE);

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
    std::string name;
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
    close(ends[1]);
    int reader = ends[0];
    // Whatever stops this test early, the child is not left waiting.
    struct Guard {
        pid_t pid;
        int& reader;
        ~Guard() {
            if (reader >= 0) close(reader);
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } guard{pid, reader};
    ASSERT_GT(pid, 0);

    // The first console bytes arrive: the run is in the middle of its entries.
    pollfd ready{reader, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 30000), 1) << "no console line within 30 s";
    // The new file is there beside the output, which is still untouched.
    const std::vector<std::string> during = leftovers(busy.folder);
    ASSERT_EQ(during.size(), 1u) << ::testing::PrintToString(listFolder(busy.folder));
    EXPECT_TRUE(std::regex_match(during[0], std::regex(busy.leftoverPattern))) << during[0];
    EXPECT_EQ(readBytes(busy.output), busy.old);
    // It is private while it is built: the old file's mode (0640) is given
    // only once it is complete.
    EXPECT_EQ(modeOf((fs::path(busy.folder) / during[0]).string()), 0600u);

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
    guard.pid = -1;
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

// Every signal whose default action ends the process (those that dump a
// core too, and a real-time one), SIGKILL, and two ignored from the start.
std::vector<Interruption> interruptions() {
    struct Signal {
        const char* name;
        int number;
        bool ignored;
    };
    static const Signal kSignals[] = {
        {"SIGINT", SIGINT, false},       {"SIGTERM", SIGTERM, false},
        {"SIGHUP", SIGHUP, false},       {"SIGPIPE", SIGPIPE, false},
        {"SIGQUIT", SIGQUIT, false},     {"SIGUSR1", SIGUSR1, false},
        {"SIGUSR2", SIGUSR2, false},     {"SIGALRM", SIGALRM, false},
        {"SIGVTALRM", SIGVTALRM, false}, {"SIGPROF", SIGPROF, false},
        {"SIGXCPU", SIGXCPU, false},     {"SIGTRAP", SIGTRAP, false},
        {"SIGRTMIN3", SIGRTMIN + 3, false}, {"SIGKILL", SIGKILL, false},
        {"IgnoredSIGINT", SIGINT, true}, {"IgnoredSIGPIPE", SIGPIPE, true},
#ifdef SIGIO
        {"SIGIO", SIGIO, false},
#endif
#ifdef SIGPWR
        {"SIGPWR", SIGPWR, false},
#endif
#ifdef SIGSTKFLT
        {"SIGSTKFLT", SIGSTKFLT, false},
#endif
    };
    std::vector<Interruption> all;
    for (Tool tool : {Tool::arcmerge, Tool::arcsplit}) {
        for (const Signal& signal : kSignals) {
            all.push_back({std::string(tool == Tool::arcmerge ? "Arcmerge" : "Arcsplit") +
                               signal.name,
                           tool, signal.number, signal.ignored});
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, ::testing::ValuesIn(interruptions()),
                         [](const ::testing::TestParamInfo<Interruption>& info) {
                             return info.param.name;
                         });

// ------------------------------------------ a path changed during the run

// The run is held in the middle of its entries (as above), with the new file
// open beside the output; then `change` changes what the output's path
// names, as another user who may write its folder could; then the run goes
// on to its end.
RunResult heldAndChanged(const BusyRun& busy, const std::string& cwd,
                         const std::function<void()>& change) {
    RunResult result;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return result;
#ifdef F_SETPIPE_SZ
    fcntl(ends[1], F_SETPIPE_SZ, 4096);
#endif
    Launch launch;
    launch.cwd = cwd;
    launch.out = ends[1];
    TempDir scratch;
    const pid_t pid = start(busy.program, busy.args, launch, "", scratch / "stderr");
    close(ends[1]);
    if (pid < 0) {
        close(ends[0]);
        return result;
    }
    pollfd ready{ends[0], POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, 30000), 1) << "no console line within 30 s";
    EXPECT_EQ(leftovers(busy.folder).size(), 1u) << "the new file is not there yet";
    change();
    char chunk[65536];
    for (;;) {
        const ssize_t got = read(ends[0], chunk, sizeof chunk);
        if (got <= 0) break;
        result.out.append(chunk, static_cast<std::size_t>(got));
    }
    close(ends[0]);
    result.exitCode = waitBounded(pid, 60, busy.program.c_str());
    result.err = readBytes(scratch / "stderr");
    return result;
}

// Replaces `path` by a symbolic link to `target` in one step (a rename).
void swapInLink(const std::string& path, const std::string& target) {
    const std::string link = path + ".swap";
    fs::create_symlink(target, link);
    fs::rename(link, path);
}

// A symbolic link put at the output's path while the run goes on never
// takes the new bytes anywhere: copied over a hard-linked output, they go
// into the file that was checked when the run started (its other name shows
// them) and the link and the file it leads to stay as they are; on the
// rename road the run fails, since the name no longer holds the old file,
// and nothing is read from the link's file (not even its attributes) or
// written anywhere. Both tools (arcsplit's list as its output).
TEST(PathChanged, ASymbolicLinkSwappedInMidRunLeadsTheBytesNowhere) {
    for (Tool tool : {Tool::arcmerge, Tool::arcsplit}) {
        for (bool hardLinked : {true, false}) {
            SCOPED_TRACE(std::string(tool == Tool::arcmerge ? "arcmerge" : "arcsplit") +
                         (hardLinked ? ", copied over a hard-linked output" : ", renamed"));
            TempDir dir;
            const BusyRun busy = prepareBusyRun(tool, dir);
            if (hardLinked) fs::create_hard_link(busy.output, dir / "other-name");
            const std::string victim = dir / "victim";
            writeBytes(victim, "somebody's private notes");
            const bool attribute = ::setxattr(victim.c_str(), "user.owner", "victim", 6, 0) == 0;

            const RunResult r = heldAndChanged(busy, dir.path(), [&] {
                fs::rename(busy.output, dir / "moved-away");
                swapInLink(busy.output, victim);
            });
            EXPECT_EQ(readBytes(victim), "somebody's private notes");
            EXPECT_TRUE(fs::is_symlink(busy.output));
            EXPECT_EQ(leftovers(busy.folder), std::vector<std::string>{});
            if (hardLinked) {
                EXPECT_EQ(r.exitCode, 0) << r.out.substr(r.out.size() > 200 ? r.out.size() - 200 : 0);
                EXPECT_TRUE(readBytes(dir / "other-name") == busy.fresh);
                EXPECT_TRUE(readBytes(dir / "moved-away") == busy.fresh);
            } else {
                EXPECT_EQ(r.exitCode, 255);
                const std::string line = tool == Tool::arcmerge
                                             ? "ERROR: Could not open archive file 'o.pac'\n"
                                             : "ERROR: Could not save file list 'out/FileList.txt'\n";
                ASSERT_GE(r.out.size(), line.size());
                EXPECT_EQ(r.out.substr(r.out.size() - line.size()), line);
                EXPECT_EQ(readBytes(dir / "moved-away"), busy.old);
            }
            if (attribute) {
                char value[16] = {};
                EXPECT_EQ(::getxattr(victim.c_str(), "user.owner", value, sizeof value), 6);
                EXPECT_EQ(::getxattr((dir / "moved-away").c_str(), "user.owner", value,
                                     sizeof value),
                          -1);
            }
        }
    }
}

// The attributes that a renamed output gets are the old file's, read from
// the file checked when the run started: a file swapped in under the old
// one's name meanwhile (with an attribute of its own) lends none, and the run
// fails with the old file left as it was.
TEST(PathChanged, AFileSwappedInUnderTheNameStopsTheRename) {
    TempDir dir;
    const BusyRun busy = prepareBusyRun(Tool::arcmerge, dir);
    if (::setxattr(busy.output.c_str(), "user.origin", "old", 3, 0) != 0) {
        GTEST_SKIP() << "no user attributes on this file system";
    }
    writeBytes(dir / "other", "another file");
    ASSERT_EQ(::setxattr((dir / "other").c_str(), "user.origin", "other", 5, 0), 0);
    const RunResult r = heldAndChanged(busy, dir.path(), [&] {
        fs::rename(busy.output, dir / "moved-away");
        fs::rename(dir / "other", busy.output);
    });
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(readBytes(busy.output), "another file");
    EXPECT_EQ(readBytes(dir / "moved-away"), busy.old);
    EXPECT_EQ(leftovers(busy.folder), std::vector<std::string>{});
}

// ------------------------------------------- what is replaced, and how

// The new file gets the old one's mode bits, or 0666 less the umask when
// there was none; both tools, both ways.
TEST(Replacement, ModeBitsAreKeptOrComeFromTheUmask) {
    struct Case {
        const char* label;
        int oldMode;  // -1: no file before the run
        const char* umask;
        mode_t expected;
    };
    const std::vector<Case> cases = {
        {"kept 0640", 0640, "022", 0640}, {"kept 0604", 0604, "077", 0604},
        {"kept 0755", 0755, "022", 0755}, {"new, umask 027", -1, "027", 0640},
        {"new, umask 0", -1, "0", 0666},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        fs::create_directories(dir / "in");
        fs::create_directories(dir / "out");
        writeBytes(dir / "in/a", "alpha");
        writeBytes(dir / "in/FileList.txt", "a 1 2 3\n");
        const std::string archive = buildArchive({{"a", "alpha", 1, 2, 3}});
        writeBytes(dir / "x.pac", archive);
        if (c.oldMode >= 0) {
            writeBytes(dir / "o.pac", "old");
            writeBytes(dir / "out/FileList.txt", "old");
            fs::permissions(dir / "o.pac", fs::perms(c.oldMode));
            fs::permissions(dir / "out/FileList.txt", fs::perms(c.oldMode));
        }
        const std::string umask = std::string("umask ") + c.umask + " && ";
        const RunResult merged = shell(kArcmerge, umask + "exec \"$0\" in/ FileList.txt o.pac",
                                       dir.path());
        EXPECT_EQ(merged.exitCode, 0) << merged.out;
        EXPECT_EQ(readBytes(dir / "o.pac"), archive);
        EXPECT_EQ(modeOf(dir / "o.pac"), c.expected);
        const RunResult split = shell(kArcsplit, umask + "exec \"$0\" x.pac out/", dir.path());
        EXPECT_EQ(split.exitCode, 0) << split.out;
        EXPECT_EQ(readBytes(dir / "out/FileList.txt"), "a 1 2 3\n");
        EXPECT_EQ(modeOf(dir / "out/FileList.txt"), c.expected);
        EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
        EXPECT_EQ(leftovers(dir / "out"), std::vector<std::string>{});
    }
}

// A symbolic link as arcmerge's output stays a link and the file it leads to
// gets the new bytes, as `>` and `cp` would give them; one at arcsplit's list
// path is replaced by the list, as an entry's is, and the file it led to
// stays as it was. A file with another hard link is rewritten where it is,
// so that every name sees the new bytes.
TEST(Replacement, LinksAtTheOutputPath) {
    struct Case {
        const char* label;
        bool symbolic;
        bool dangling;
    };
    for (const Case c : {Case{"symbolic link", true, false},
                         Case{"dangling symbolic link", true, true},
                         Case{"hard link", false, false}}) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        fs::create_directories(dir / "in");
        fs::create_directories(dir / "real");
        fs::create_directories(dir / "out");
        writeBytes(dir / "in/a", "alpha");
        writeBytes(dir / "in/FileList.txt", "a 1 2 3\n");
        const std::string archive = buildArchive({{"a", "alpha", 1, 2, 3}});
        writeBytes(dir / "x.pac", archive);
        // o.pac and out/FileList.txt are the links; real/ holds their files.
        if (!c.dangling) {
            writeBytes(dir / "real/archive", "old archive");
            writeBytes(dir / "real/list", "old list");
        }
        struct stat archiveBefore {};
        if (c.symbolic) {
            fs::create_symlink("real/archive", dir / "o.pac");
            fs::create_symlink("../real/list", dir / "out/FileList.txt");
        } else {
            fs::create_hard_link(dir / "real/archive", dir / "o.pac");
            fs::create_hard_link(dir / "real/list", dir / "out/FileList.txt");
            ASSERT_EQ(::stat((dir / "o.pac").c_str(), &archiveBefore), 0);
        }

        const RunResult merged = runBounded(kArcmerge, {"in/", "FileList.txt", "o.pac"},
                                            inFolder(dir.path()));
        EXPECT_EQ(merged.out, "Opened file in/FileList.txt\nAdding file a to archive\n");
        EXPECT_EQ(merged.exitCode, 0);
        const RunResult split = runBounded(kArcsplit, {"x.pac", "out/"}, inFolder(dir.path()));
        EXPECT_EQ(split.out, "Opened file x.pac\nExtracting: a\n");
        EXPECT_EQ(split.exitCode, 0);

        EXPECT_EQ(readBytes(dir / "real/archive"), archive);
        EXPECT_EQ(readBytes(dir / "o.pac"), archive);
        EXPECT_EQ(readBytes(dir / "out/FileList.txt"), "a 1 2 3\n");
        if (c.symbolic) {
            EXPECT_TRUE(fs::is_symlink(dir / "o.pac"));
            EXPECT_EQ(fs::read_symlink(dir / "o.pac"), "real/archive");
            EXPECT_FALSE(fs::is_symlink(dir / "out/FileList.txt"));
            EXPECT_EQ(exists(dir / "real/list"), !c.dangling);
            if (!c.dangling) {
                EXPECT_EQ(readBytes(dir / "real/list"), "old list");
            }
        } else {
            EXPECT_EQ(readBytes(dir / "real/list"), "a 1 2 3\n");
            struct stat archiveAfter {};
            ASSERT_EQ(::stat((dir / "o.pac").c_str(), &archiveAfter), 0);
            EXPECT_EQ(archiveAfter.st_ino, archiveBefore.st_ino);
            EXPECT_EQ(archiveAfter.st_nlink, 2u);
            EXPECT_EQ(fs::hard_link_count(dir / "out/FileList.txt"), 2u);
        }
        for (const std::string folder : {"", "real", "out"}) {
            EXPECT_EQ(leftovers(dir / folder), std::vector<std::string>{}) << folder;
        }
    }
}

// An output that is not a regular file is written as it stands.
TEST(Replacement, ADeviceIsWrittenInPlace) {
    TempDir dir;
    fs::create_directories(dir / "in");
    writeBytes(dir / "in/a", "alpha");
    writeBytes(dir / "in/FileList.txt", "a 1 2 3\n");
    const std::vector<std::string> devBefore = leftovers("/dev");
    const RunResult r = runBounded(kArcmerge, {"in/", "FileList.txt", "/dev/null"},
                                   inFolder(dir.path()));
    EXPECT_EQ(r.out, "Opened file in/FileList.txt\nAdding file a to archive\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(leftovers("/dev"), devBefore);
}

// A run that fails leaves the old output exactly as it was and nothing beside
// it: a write that the file size limit refuses (EFBIG, with SIGXFSZ ignored),
// and an input that would take the archive past 4 GiB.
TEST(Replacement, AFailedRunLeavesTheOldOutputAndNoLeftover) {
    TempDir dir;
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    writeBytes(dir / "in/big", patternBytes(1 << 20, 3));
    writeBytes(dir / "in/FileList.txt", "big 1 2 3\n");
    writeBytes(dir / "o.pac", "the old archive");
    writeBytes(dir / "out/FileList.txt", "the old list");
    // A list longer than the limit, from entries without data (no console line).
    std::vector<FixtureEntry> entries;
    for (int i = 0; i < 400; ++i) entries.push_back(absentEntry(longName(i), 1, 2, 3));
    writeBytes(dir / "x.pac", buildArchive(entries));
    const std::string limit = "trap '' XFSZ && ulimit -f 64 && exec \"$0\" ";  // 32 or 64 KiB

    const RunResult merged = shell(kArcmerge, limit + "in/ FileList.txt o.pac", dir.path());
    EXPECT_EQ(merged.out, "Opened file in/FileList.txt\nAdding file big to archive\n"
                          "ERROR: Could not open archive file 'o.pac'\n");
    EXPECT_EQ(merged.exitCode, 255);
    EXPECT_EQ(readBytes(dir / "o.pac"), "the old archive");

    const RunResult split = shell(kArcsplit, limit + "x.pac out/", dir.path());
    EXPECT_EQ(split.out,
              "Opened file x.pac\nERROR: Could not save file list 'out/FileList.txt'\n");
    EXPECT_EQ(split.exitCode, 255);
    EXPECT_EQ(readBytes(dir / "out/FileList.txt"), "the old list");

    std::error_code ec;
    fs::resize_file(dir / "in/big", 4294967295ull - 20, ec);  // past the limit with the directory
    if (ec) GTEST_SKIP() << "cannot make a sparse file here: " << ec.message();
    const RunResult tooBig = runBounded(kArcmerge, {"in/", "FileList.txt", "o.pac"},
                                        inFolder(dir.path()));
    EXPECT_EQ(tooBig.exitCode, 255);
    EXPECT_NE(tooBig.out.find("more than the format's limit of 4294967295"), std::string::npos)
        << tooBig.out;
    EXPECT_EQ(readBytes(dir / "o.pac"), "the old archive");
    EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"in", "o.pac", "out", "x.pac"}));
    EXPECT_EQ(listFolder(dir / "out"), std::vector<std::string>{"FileList.txt"});
}

// A folder in which no new file may be made, holding an archive and a list
// that may be written: both are written in place, as before, and nothing is
// left beside them. Permissions do not hold for root: CI runs this case as an
// unprivileged user (.ci/permission_tests.sh).
TEST(Replacement, AFolderWhereNoNewFileMayBeMadeIsWrittenInPlace) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not hold for root";
    TempDir dir;
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "locked");
    writeBytes(dir / "in/a", "alpha");
    writeBytes(dir / "in/FileList.txt", "a 1 2 3\n");
    writeBytes(dir / "locked/o.pac", "the old archive, longer than the new one will be");
    writeBytes(dir / "locked/FileList.txt", "the old list");
    writeBytes(dir / "locked/a", "old a");
    writeBytes(dir / "x.pac", buildArchive({{"a", "new a", 4, 5, 6}}));
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);

    const RunResult merged =
        runBounded(kArcmerge, {"in/", "FileList.txt", "locked/o.pac"}, inFolder(dir.path()));
    const RunResult split = runBounded(kArcsplit, {"x.pac", "locked/"}, inFolder(dir.path()));
    fs::permissions(dir / "locked", fs::perms::owner_all);

    EXPECT_EQ(merged.out, "Opened file in/FileList.txt\nAdding file a to archive\n");
    EXPECT_EQ(merged.exitCode, 0);
    EXPECT_EQ(readBytes(dir / "locked/o.pac"), buildArchive({{"a", "alpha", 1, 2, 3}}));
    EXPECT_EQ(split.out, "Opened file x.pac\nExtracting: a\n");
    EXPECT_EQ(split.exitCode, 0);
    EXPECT_EQ(readBytes(dir / "locked/FileList.txt"), "a 4 5 6\n");
    EXPECT_EQ(readBytes(dir / "locked/a"), "new a");
    EXPECT_EQ(listFolder(dir / "locked"), (std::vector<std::string>{"FileList.txt", "a", "o.pac"}));
}

// ------------------------------------------------ the standard descriptors

// Closed standard descriptors are filled with the null device before any
// file is opened, so no console line lands in the archive or the list.
TEST(StandardDescriptors, ClosedOnesNeverCarryConsoleLinesIntoAFile) {
    // Enough entries that the console lines fill any buffer during the run,
    // not only at its end, when the files are closed again.
    std::vector<FixtureEntry> entries = {{"a", patternBytes(5000, 1), 1, 2, 3},
                                         {"b", "beta", 4, 5, 6}};
    for (int i = 0; i < 2000; ++i) entries.push_back({"e" + std::to_string(i), "e", 0, 0, 0});
    const std::string archive = buildArchive(entries);
    for (const std::string closing : {">&-", "<&- >&-", "<&- >&- 2>&-", "2>&-"}) {
        SCOPED_TRACE(closing);
        TempDir dir;
        fs::create_directories(dir / "in");
        fs::create_directories(dir / "out");
        for (const FixtureEntry& entry : entries) writeBytes(dir / ("in/" + entry.name), entry.data);
        writeBytes(dir / "in/FileList.txt", listOf(entries));
        writeBytes(dir / "x.pac", archive);

        const RunResult merged =
            shell(kArcmerge, "exec \"$0\" in/ FileList.txt o.pac " + closing, dir.path());
        EXPECT_EQ(merged.exitCode, 0);
        EXPECT_EQ(readBytes(dir / "o.pac"), archive);
        const RunResult split = shell(kArcsplit, "exec \"$0\" x.pac out/ " + closing, dir.path());
        EXPECT_EQ(split.exitCode, 0);
        EXPECT_EQ(readBytes(dir / "out/FileList.txt"), listOf(entries));
        EXPECT_EQ(readBytes(dir / "out/a"), entries[0].data);
        EXPECT_EQ(readBytes(dir / "out/b"), "beta");
        if (closing.find("2>&-") == std::string::npos) {
            EXPECT_EQ(merged.err, "");
            EXPECT_EQ(split.err, "");
        }
    }
}

// A file that standard output writes into is never also written as the
// archive, the file list or an entry: the refusal is one console line, in
// that same file, and the run ends with -1.
TEST(StandardDescriptors, TheConsoleFileIsRefusedAsAnOutput) {
    struct Case {
        const char* label;
        Tool tool;
        std::string command;   // run in the scratch folder; "$0" is the tool
        std::string console;   // the file that standard output goes to
        std::string expected;  // its bytes after the run
    };
    const std::string refusal = "': it is where the console lines go\n";
    const std::vector<Case> cases = {
        {"archive /dev/stdout", Tool::arcmerge, "exec \"$0\" in/ FileList.txt /dev/stdout > x.pac",
         "x.pac",
         "Opened file in/FileList.txt\nERROR: Refusing to write '/dev/stdout" + refusal},
        {"archive by its own name, appended to", Tool::arcmerge,
         "exec \"$0\" in/ FileList.txt old.pac >> old.pac", "old.pac",
         "old bytes\nOpened file in/FileList.txt\nERROR: Refusing to write 'old.pac" + refusal},
        {"archive through a hard link", Tool::arcmerge,
         "ln old.pac alias.pac && exec \"$0\" in/ FileList.txt alias.pac >> old.pac", "old.pac",
         "old bytes\nOpened file in/FileList.txt\nERROR: Refusing to write 'alias.pac" + refusal},
        {"file list", Tool::arcsplit, "exec \"$0\" a.pac out/ > out/FileList.txt",
         "out/FileList.txt",
         "Opened file a.pac\nERROR: Refusing to write 'out/FileList.txt" + refusal +
             "Extracting: a\nExtracting: b\nExtracting: c\n"},
        {"an entry's file", Tool::arcsplit, "exec \"$0\" a.pac out/ > out/b", "out/b",
         "Opened file a.pac\nExtracting: a\nERROR: Refusing to write 'out/b" + refusal +
             "Extracting: c\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        fs::create_directories(dir / "in");
        fs::create_directories(dir / "out");
        writeBytes(dir / "in/a", "alpha");
        writeBytes(dir / "in/FileList.txt", "a 1 2 3\n");
        writeBytes(dir / "old.pac", "old bytes\n");
        const std::vector<FixtureEntry> entries = {
            {"a", "alpha", 1, 2, 3}, {"b", "beta", 4, 5, 6}, {"c", "gamma", 7, 8, 9}};
        writeBytes(dir / "a.pac", buildArchive(entries));

        const RunResult r = shell(c.tool == Tool::arcmerge ? kArcmerge : kArcsplit, c.command,
                                  dir.path());
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(readBytes(dir / c.console), c.expected);
        EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
        EXPECT_EQ(leftovers(dir / "out"), std::vector<std::string>{});
        if (c.tool == Tool::arcsplit) {
            // The run goes on: every other file is written.
            EXPECT_EQ(readBytes(dir / "out/a"), "alpha");
            EXPECT_EQ(readBytes(dir / "out/c"), "gamma");
            if (c.console != "out/FileList.txt") {
                EXPECT_EQ(readBytes(dir / "out/FileList.txt"), listOf(entries));
            } else {
                EXPECT_EQ(readBytes(dir / "out/b"), "beta");
            }
        }
    }
}

// ------------------------------------------------ names shown escaped

const std::string kCursorName = "\x1b[1A\x1b[2KExtracting: readme.txt";
const std::string kCursorShown = "\\x1b[1A\\x1b[2KExtracting: readme.txt";

// Every console line of the three tools shows names and paths escaped: one
// line per entry whatever its name holds, and the archive's own path too.
TEST(ShownNames, EveryToolsConsoleLinesHoldNoControl) {
    TempDir dir;
    fs::create_directories(dir / "out");
    const std::string archiveName = "x\x1b]0;t\x07.pac";
    const std::string archiveShown = "x\\x1b]0;t\\x07.pac";
    const std::vector<FixtureEntry> entries = {{kCursorName, "one", 1, 2, 3},
                                               {"two\nExtracting: fake", "two", 4, 5, 6},
                                               {"caf\xc3\xa9\xc2\x9b" "1m", "three", 7, 8, 9},
                                               {"back\\x41", "four", 1, 1, 1}};
    writeBytes(dir / archiveName, buildArchive(entries));

    const RunResult split = runBounded(kArcsplit, {archiveName, "out/"}, inFolder(dir.path()));
    EXPECT_EQ(split.out, "Opened file " + archiveShown + "\nExtracting: " + kCursorShown +
                             "\nExtracting: two\\x0aExtracting: fake\nExtracting: caf\xc3\xa9"
                             "\\xc2\\x9b1m\nExtracting: back\\x5cx41\n");
    EXPECT_EQ(split.exitCode, 0);
    for (const FixtureEntry& e : entries) EXPECT_EQ(readBytes(dir / ("out/" + e.name)), e.data);

    const RunResult listed = runBounded(kArclist, {archiveName}, inFolder(dir.path()));
    EXPECT_EQ(listed.out.rfind("Opened file " + archiveShown + "\n", 0), 0u) << listed.out;
    for (const std::string& row : {"  " + kCursorShown + "\n",
                                  std::string("  two\\x0aExtracting: fake\n"),
                                  std::string("  back\\x5cx41\n")}) {
        EXPECT_NE(listed.out.find(row), std::string::npos) << row;
    }
    EXPECT_EQ(listed.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(listed.out.find("\nExtracting: fake"), std::string::npos);

    const RunResult missing = runBounded(kArcsplit, {"gone\x07.pac", "out/"}, inFolder(dir.path()));
    EXPECT_EQ(missing.out, "ERROR: Could not open file 'gone\\x07.pac'\n"
                           "ERROR: Could not open file 'gone\\x07.pac'\n");
    EXPECT_EQ(missing.exitCode, 255);
}

// arcmerge: a list name cannot hold whitespace, but it can hold ESC; the
// list's path, each entry and a missing input are shown escaped.
TEST(ShownNames, ArcmergeAddingAndErrorLines) {
    TempDir dir;
    const std::string folder = "in\x1b[2K/";
    fs::create_directories(dir / folder);
    const std::string evil = "\x1b[1A\x1b[2KAdding";
    writeBytes(dir / (folder + evil), "data");
    writeBytes(dir / (folder + "list\x7f"), evil + " 1 2 3\ngone\x1b[0m 4 5 6\n");
    const RunResult r = runBounded(kArcmerge, {folder, "list\x7f", "o.pac"}, inFolder(dir.path()));
    EXPECT_EQ(r.out, "Opened file in\\x1b[2K/list\\x7f\n"
                     "Adding file \\x1b[1A\\x1b[2KAdding to archive\n"
                     "Adding file gone\\x1b[0m to archive\n"
                     "ERROR: Could not open file 'in\\x1b[2K/gone\\x1b[0m'\n");
    EXPECT_EQ(r.exitCode, 0);  // a missing input is an entry without data
    EXPECT_EQ(readBytes(dir / "o.pac"),
              buildArchive({{evil, "data", 1, 2, 3}, absentEntry("gone\x1b[0m", 4, 5, 6)}));

    const RunResult noList =
        runBounded(kArcmerge, {folder, "missing\x1b", "o.pac"}, inFolder(dir.path()));
    EXPECT_EQ(noList.out, "ERROR: Could not open list file 'in\\x1b[2K/missing\\x1b'\n");
    EXPECT_EQ(noList.exitCode, 255);
}

// The usage line shows the command as it was called, escaped.
TEST(ShownNames, TheUsageLineShowsArgv0Escaped) {
    struct Case {
        std::string program;
        std::string operands;
    };
    for (const Case& c : {Case{kArcsplit, " <.pac file> <output folder>\n"},
                          Case{kArcmerge, " <input folder> <file list> <output .pac>\n"},
                          Case{kArclist, " <.pac file> [<output folder>]\n"}}) {
        Launch launch;
        launch.argv0 = "arc\x1b[2K\ntool";
        const RunResult r = runBounded(c.program, {}, launch);
        EXPECT_EQ(r.out, "Usage: arc\\x1b[2K\\x0atool" + c.operands);
        EXPECT_EQ(r.exitCode, 255);
    }
}

// ------------------------------------------ console write failures count

// Standard output on a full device: the work is done all the same, then the
// run ends with -1 and one line on standard error.
TEST(ConsoleWriteFailure, AFullDeviceEndsInMinusOneAfterTheWork) {
    if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    const std::vector<FixtureEntry> entries = {{"a", "alpha", 1, 2, 3}, {"b", "beta", 4, 5, 6}};
    const std::string archive = buildArchive(entries);
    writeBytes(dir / "x.pac", archive);
    writeBytes(dir / "in/a", "alpha");
    writeBytes(dir / "in/b", "beta");
    writeBytes(dir / "in/FileList.txt", listOf(entries));
    writeBytes(dir / "o.pac", "old");
    const std::string line = "ERROR: Could not write to standard output: No space left on device\n";

    const RunResult split = shell(kArcsplit, "exec \"$0\" x.pac out/ > /dev/full", dir.path());
    EXPECT_EQ(split.exitCode, 255);
    EXPECT_EQ(split.err, line);
    EXPECT_EQ(readBytes(dir / "out/FileList.txt"), listOf(entries));
    EXPECT_EQ(readBytes(dir / "out/a"), "alpha");
    EXPECT_EQ(readBytes(dir / "out/b"), "beta");

    const RunResult merged =
        shell(kArcmerge, "exec \"$0\" in/ FileList.txt o.pac > /dev/full", dir.path());
    EXPECT_EQ(merged.exitCode, 255);
    EXPECT_EQ(merged.err, line);
    EXPECT_EQ(readBytes(dir / "o.pac"), archive);

    const RunResult listed = shell(kArclist, "exec \"$0\" x.pac > /dev/full", dir.path());
    EXPECT_EQ(listed.exitCode, 255);
    EXPECT_EQ(listed.err, line);
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(leftovers(dir / "out"), std::vector<std::string>{});
}

// ------------------------------------------------------ named pipes

// A named pipe with nobody at the other end, where a regular file is
// needed, is an error line at once, never a wait.
TEST(NamedPipes, NoOpenWaitsForTheOtherEnd) {
    struct Case {
        const char* label;
        std::string program;
        std::vector<std::string> args;
        std::string fifo;  // made before the run
        std::string out;
    };
    const std::string sizeUnknown = "': its size could not be determined\n";
    const std::vector<Case> cases = {
        {"arcsplit's archive", kArcsplit, {"f.pac", "out/"}, "f.pac",
         "ERROR: Could not load file 'f.pac" + sizeUnknown + "ERROR: Could not open file 'f.pac'\n"},
        {"arclist's archive", kArclist, {"f.pac"}, "f.pac",
         "ERROR: Could not load file 'f.pac" + sizeUnknown + "ERROR: Could not open file 'f.pac'\n"},
        {"arcmerge's list", kArcmerge, {"in/", "pipe", "o.pac"}, "in/pipe",
         "ERROR: Could not open list file 'in/pipe'\n"},
        {"an existing entry file", kArcsplit, {"x.pac", "out/"}, "out/x",
         "Opened file x.pac\nExtracting: a\nExtracting: x\nERROR: Could not save file 'out/x'\n"},
        {"a listed input", kArcmerge, {"in/", "FileList.txt", "o.pac"}, "in/x",
         "Opened file in/FileList.txt\nAdding file a to archive\nAdding file x to archive\n"
         "ERROR: Could not load file 'in/x" + sizeUnknown},
        {"arcmerge's output", kArcmerge, {"in/", "FileList.txt", "o.fifo"}, "o.fifo",
         "Opened file in/FileList.txt\nERROR: Could not open archive file 'o.fifo'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        fs::create_directories(dir / "in");
        fs::create_directories(dir / "out");
        writeBytes(dir / "in/a", "alpha");
        writeBytes(dir / "in/FileList.txt", "a 1 2 3\nx 4 5 6\n");
        writeBytes(dir / "x.pac", buildArchive({{"a", "alpha", 1, 2, 3}, {"x", "ex", 4, 5, 6}}));
        writeBytes(dir / "o.pac", "old");
        ASSERT_EQ(mkfifo((dir / c.fifo).c_str(), 0600), 0);
        Launch launch;
        launch.cwd = dir.path();
        launch.seconds = 20;  // it used to wait for ever
        const RunResult r = runBounded(c.program, c.args, launch);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.exitCode, 255);
        // Only a run whose inputs are all there replaces the old archive.
        EXPECT_EQ(readBytes(dir / "o.pac"),
                  c.label == std::string("a listed input")
                      ? buildArchive({{"a", "alpha", 1, 2, 3}, absentEntry("x", 4, 5, 6)})
                      : "old");
        struct stat info {};
        EXPECT_EQ(::lstat((dir / c.fifo).c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
        EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
        if (c.label == std::string("an existing entry file")) {
            EXPECT_EQ(readBytes(dir / "out/a"), "alpha");
            EXPECT_EQ(readBytes(dir / "out/FileList.txt"), "a 1 2 3\nx 4 5 6\n");
        }
    }
}

// A list may still come from a pipe that has a writer: it is read to its end.
TEST(NamedPipes, AListFromAPipeWithAWriterIsReadWhole) {
    TempDir dir;
    fs::create_directories(dir / "in");
    std::vector<FixtureEntry> entries;
    for (int i = 0; i < 300; ++i) {  // a list longer than a pipe holds at once
        entries.push_back({longName(i), std::to_string(i), 1, 2, 3});
        writeBytes(dir / ("in/" + longName(i)), std::to_string(i));
    }
    writeBytes(dir / "in/FileList.txt", listOf(entries));
    const RunResult r = shell(kArcmerge,
                              "cat FileList.txt | \"$0\" '' /dev/stdin ../piped.pac",
                              dir / "in");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out.rfind("Opened file /dev/stdin\nAdding file " + longName(0) + " to archive\n", 0),
              0u);
    EXPECT_TRUE(readBytes(dir / "piped.pac") == buildArchive(entries));
}

// --------------------------------------------- ".." beside a symbolic link

// A symbolic link already in the folder, leading elsewhere: ".." after it is
// resolved in the name's text, so it never walks back through the link; a
// name that goes on through the link is followed into it, as documented.
TEST(DotDotAndLinks, DotDotNeverCrossesALinkButALinkIsFollowed) {
    TempDir dir;
    const std::string deep = dir / "elsewhere/one/two/three";
    fs::create_directories(deep);
    fs::create_directories(dir / "out/a/b");
    fs::create_directories(dir / "in/a/b");
    fs::create_symlink(deep, dir / "out/a/b/lnk");
    fs::create_symlink(deep, dir / "in/a/b/lnk");
    // Where the system would walk "a/b/lnk/../../../x": elsewhere/x.
    writeBytes(dir / "elsewhere/x", "secret");
    writeBytes(dir / "elsewhere/one/two/three/y", "beyond the link");
    writeBytes(dir / "in/x", "inside");

    const std::string climb = "a/b/lnk/../../../x";
    writeBytes(dir / "e.pac", buildArchive({{climb, "unpacked", 1, 2, 3},
                                            {"a/b/lnk/z", "through", 4, 5, 6}}));
    const RunResult split = runBounded(kArcsplit, {"e.pac", "out/"}, inFolder(dir.path()));
    EXPECT_EQ(split.out, "Opened file e.pac\nExtracting: " + climb + "\nExtracting: a/b/lnk/z\n");
    EXPECT_EQ(split.exitCode, 0);
    EXPECT_EQ(readBytes(dir / "out/x"), "unpacked");
    EXPECT_EQ(readBytes(dir / "elsewhere/x"), "secret");
    EXPECT_EQ(readBytes(deep + "/z"), "through");  // the link is followed
    EXPECT_EQ(listFolder(dir / "elsewhere"), (std::vector<std::string>{"one", "x"}));
    EXPECT_EQ(listFolder(dir / "elsewhere/one"), std::vector<std::string>{"two"});

    writeBytes(dir / "in/FileList.txt", climb + " 1 2 3\na/b/lnk/y 4 5 6\n");
    const RunResult merged = runBounded(kArcmerge, {"in/", "FileList.txt", "o.pac"},
                                        inFolder(dir.path()));
    EXPECT_EQ(merged.out, "Opened file in/FileList.txt\nAdding file " + climb +
                              " to archive\nAdding file a/b/lnk/y to archive\n");
    EXPECT_EQ(merged.exitCode, 0);
    EXPECT_EQ(readBytes(dir / "o.pac"),
              buildArchive({{climb, "inside", 1, 2, 3}, {"a/b/lnk/y", "beyond the link", 4, 5, 6}}));
}
#endif  // !_WIN32

}  // namespace
