// The status line that arcsplit and arcmerge draw on standard error when it
// is a terminal and the run lasts: read from a real pseudo-terminal, as a
// person sees it. A run is made to last by holding it (an entry's file that
// is a named pipe the test reads from when it chooses) or by stopping it
// (SIGSTOP) and letting it go on (SIGCONT). What the terminal shows is split
// into the status line's drawings and everything else, which must be exactly
// the lines of standard output, never cut, with the status line erased before
// each of them and at the end.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

#ifndef _WIN32

// What a terminal showed, taken apart: the status line's drawings ("\r",
// the text, "\e[J" and "\r": the cursor back at the line's start) and
// erasures ("\r\e[J": from there to the end of the screen), and the rest.
struct Transcript {
    std::string output;                 // everything but the status line
    std::vector<std::string> statuses;  // each status line drawn, in order
    std::vector<std::size_t> drawnAt;   // how much of `output` stood before each
    std::string fault;                  // how the status line broke the output, if it did
};

Transcript takeApart(const std::string& seen) {
    Transcript shown;
    bool standing = false;
    const auto fault = [&](const std::string& what, std::size_t at) {
        if (shown.fault.empty()) shown.fault = what + " at byte " + std::to_string(at);
    };
    for (std::size_t i = 0; i < seen.size();) {
        if (seen[i] == '\r') {
            const std::size_t end = seen.find_first_of("\r\n\033", i + 1);
            if (end != std::string::npos && seen.compare(end, 3, "\033[J") == 0) {
                const std::string text = seen.substr(i + 1, end - i - 1);
                i = end + 3;
                if (!text.empty()) {
                    if (!shown.output.empty() && shown.output.back() != '\n') {
                        fault("a status line drawn in the middle of a line", i);
                    }
                    shown.statuses.push_back(text);
                    shown.drawnAt.push_back(shown.output.size());
                    if (seen.compare(i, 1, "\r") == 0) {
                        ++i;
                    } else {
                        fault("a status line that leaves the cursor at its end", i);
                    }
                }
                standing = !text.empty();
                continue;
            }
        }
        if (standing) fault("output written over a status line that was not erased", i);
        shown.output += seen[i++];
    }
    if (standing) fault("a status line left standing at the end", seen.size());
    return shown;
}

// The figures of one status line,
// "<tool>: <done>/<entries> entries, <bytes done>/<bytes> <unit>, <percent>%",
// then, once they can be told, ", <rate> <unit>/s" and ", <time> left".
struct Figures {
    std::string tool;
    unsigned long long entriesDone = 0;
    unsigned long long entries = 0;
    double bytesDone = 0;
    double bytes = 0;
    std::string unit;
    std::string total;  // the bytes' total as shown, with its unit
    unsigned percent = 0;
    bool hasRate = false;
    double rate = 0;         // bytes a second, as shown (cut)
    double rateDigit = 0;    // what the rate's last digit is worth, in bytes a second
    bool rateInTenths = false;
    bool entriesRate = false;  // the rate is of entries (a run without bytes)
    bool hasLeft = false;
    unsigned long secondsLeft = 0;
};

double unitBytes(const std::string& unit) {
    if (unit == "KiB") return 1024.0;
    if (unit == "MiB") return 1024.0 * 1024;
    if (unit == "GiB") return 1024.0 * 1024 * 1024;
    if (unit == "TiB") return 1024.0 * 1024 * 1024 * 1024;
    return 1;
}

bool readFigures(const std::string& text, Figures& figures) {
    static const std::regex kStatus(
        R"(^(arcsplit|arcmerge): (\d+)/(\d+) entries, (\d+(?:\.\d)?)/(\d+(?:\.\d)?) (B|KiB|MiB|GiB), (\d+)%)"
        R"((?:, (?:(\d+(?:\.\d)?) (B|KiB|MiB|GiB|TiB)/s|(\d+) entries/s)(?:, (?:(\d+):)?(\d+):(\d\d) left)?)?$)");
    std::smatch part;
    if (!std::regex_match(text, part, kStatus)) return false;
    figures.tool = part[1];
    figures.entriesDone = std::stoull(part[2]);
    figures.entries = std::stoull(part[3]);
    figures.bytesDone = std::stod(part[4]);
    figures.bytes = std::stod(part[5]);
    figures.unit = part[6];
    figures.total = std::string(part[5]) + " " + std::string(part[6]);
    figures.percent = static_cast<unsigned>(std::stoul(part[7]));
    figures.hasRate = part[8].matched;
    if (figures.hasRate) {
        figures.rate = std::stod(part[8]) * unitBytes(part[9]);
        figures.rateInTenths = std::string(part[8]).find('.') != std::string::npos;
        figures.rateDigit = (figures.rateInTenths ? 0.1 : 1) * unitBytes(part[9]);
        // Tenths only below 10 of a unit above bytes.
        if (figures.rateInTenths != (part[9] != "B" && std::stod(part[8]) < 10)) return false;
    }
    // Entries a second only where there are no bytes.
    if (part[10].matched && figures.bytes != 0) return false;
    figures.entriesRate = part[10].matched;
    if (figures.entriesRate) {
        figures.hasRate = true;
        figures.rate = std::stod(part[10]);
    }
    figures.hasLeft = part[12].matched;
    if (figures.hasLeft) {
        const unsigned long hours = part[11].matched ? std::stoul(part[11]) : 0;
        const unsigned long minutes = std::stoul(part[12]);
        const unsigned long seconds = std::stoul(part[13]);
        if (seconds > 59 || (part[11].matched && (hours == 0 || minutes > 59))) return false;
        figures.secondsLeft = hours * 3600 + minutes * 60 + seconds;
    }
    // Whole bytes below 1 KiB, tenths of the unit above.
    return (figures.unit == "B") == (std::string(part[4]).find('.') == std::string::npos);
}

// Checks every status line drawn: its form, the totals the run has, figures
// that only grow and never pass their totals, and a percentage that is the
// share of the bytes done (cut to a whole number).
void checkStatuses(const std::vector<std::string>& statuses, const std::string& tool,
                   unsigned long long entries, const std::string& bytes) {
    Figures before;
    for (const std::string& text : statuses) {
        Figures now;
        ASSERT_TRUE(readFigures(text, now)) << "not a status line: '" << text << "'";
        EXPECT_EQ(now.tool, tool) << text;
        EXPECT_EQ(now.entries, entries) << text;
        EXPECT_EQ(now.total, bytes) << text;
        EXPECT_LE(now.entriesDone, now.entries) << text;
        EXPECT_LE(now.bytesDone, now.bytes) << text;
        EXPECT_GE(now.entriesDone, before.entriesDone) << text;
        EXPECT_GE(now.bytesDone, before.bytesDone) << text;
        // Whole bytes give the percentage exactly; figures cut to tenths
        // hold bytes up to a tenth more than they show.
        const double step = now.unit == "B" ? 0 : 0.1;
        EXPECT_LE(now.percent, 100 * (now.bytesDone + step) / now.bytes + 1e-9) << text;
        EXPECT_GT(now.percent + 1, 100 * now.bytesDone / (now.bytes + step) - 1e-9) << text;
        // A time left only with a rate it follows from: what is left at
        // that rate, rounded up (both figures shown cut, so within a tenth
        // of the unit and the rate's last digit).
        EXPECT_TRUE(!now.hasLeft || now.rate > 0) << text;
        if (now.hasLeft && !now.entriesRate) {
            const double scale = unitBytes(now.unit);
            const double leftMost = (now.bytes + step - now.bytesDone) * scale;
            const double leftLeast = std::max(0.0, (now.bytes - now.bytesDone - step) * scale);
            EXPECT_LE(now.secondsLeft, std::ceil(leftMost / now.rate - 1e-9)) << text;
            EXPECT_GE(now.secondsLeft, std::ceil(leftLeast / (now.rate + now.rateDigit) - 1e-9))
                << text;
        }
        before = now;
    }
}

FixtureEntry withoutData(const std::string& name) {
    FixtureEntry entry{name, ""};
    entry.absent = true;
    return entry;
}

std::string name(unsigned i) {
    std::string digits = std::to_string(i);
    return "f" + std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits;
}

// The lines on a terminal: each "\n" is "\r\n" there.
std::string onTerminal(const std::string& lines) {
    std::string shown;
    for (char c : lines) {
        if (c == '\n') shown += '\r';
        shown += c;
    }
    return shown;
}

std::string exitText(int status) {
    if (status == -1) return "did not end";
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

// Reads everything the named pipe `reader` gives until its writer closes it,
// for at most 60 seconds, while the terminal is read too (so that the run
// never waits on it).
std::string drainPipe(int reader, TerminalRun& run) {
    std::string received;
    const double end = run.now() + 60;
    while (run.now() < end) {
        pollfd ready{reader, POLLIN, 0};
        if (poll(&ready, 1, 20) <= 0) {
            run.readFor(0);
            continue;
        }
        char chunk[65536];
        const ssize_t got = read(reader, chunk, sizeof chunk);
        if (got == 0) break;  // the writer is done
        if (got > 0) received.append(chunk, static_cast<std::size_t>(got));
    }
    return received;
}

// Reads exactly `count` bytes from the named pipe `reader` (for at most 30
// seconds), reading the terminal meanwhile.
std::string takeFromPipe(int reader, std::size_t count, TerminalRun& run) {
    std::string received;
    const double end = run.now() + 30;
    while (received.size() < count && run.now() < end) {
        pollfd ready{reader, POLLIN, 0};
        if (poll(&ready, 1, 20) <= 0) {
            run.readFor(0);
            continue;
        }
        char chunk[65536];
        const ssize_t got = read(reader, chunk, std::min(sizeof chunk, count - received.size()));
        if (got <= 0) break;
        received.append(chunk, static_cast<std::size_t>(got));
    }
    return received;
}

// An archive whose third entry goes into a named pipe that the test reads
// from: arcsplit waits there, in the middle of that entry, for as long as
// the test wants. `reader` is the pipe's reading end, opened before the run
// so that arcsplit's open of it does not fail.
class HeldUnpacking {
public:
    HeldUnpacking() {
        fs::create_directory(dir / "out");
        writeBytes(dir / "in.pac", buildArchive({withoutData("gone"), {"a", patternBytes(1 << 20, 1)},
                                                 {"slow", slow}, {"z", patternBytes(1 << 20, 3)}}));
        if (mkfifo((dir / "out/slow").c_str(), 0600) == 0) {
            reader = open((dir / "out/slow").c_str(), O_RDONLY | O_NONBLOCK);
        }
    }
    ~HeldUnpacking() {
        if (reader >= 0) close(reader);
    }

    static constexpr char kLines[] =
        "Opened file in.pac\nExtracting: a\nExtracting: slow\nExtracting: z\n";
    // The status line while the run waits in "slow", before the test takes
    // a byte: "gone" (no data) and "a" are done, 1 MiB of 14.
    static constexpr char kHeld[] = "arcsplit: 2/4 entries, 1.0/14.0 MiB, 7%";

    TempDir dir;
    const std::string slow = patternBytes(12 << 20, 2);
    int reader = -1;
};

// Reads the terminal until `text` is among the lines it shows (the status
// line aside), for at most `seconds`.
bool readUntilShown(TerminalRun& run, const std::string& text, double seconds) {
    const double end = run.now() + seconds;
    while (takeApart(run.seen()).output.find(text) == std::string::npos && run.now() < end) {
        if (!run.readFor(0.05)) break;
    }
    return takeApart(run.seen()).output.find(text) != std::string::npos;
}

// Entries of the sizes given, both as an archive (in.pac) and as a folder
// with its list (in/), for runs whose copy of one of them the fault library
// holds until the test makes the file `release()`.
struct HeldEntries {
    explicit HeldEntries(const std::vector<std::pair<const char*, unsigned>>& sizes) {
        fs::create_directory(dir / "in");
        std::vector<FixtureEntry> entries;
        std::string list;
        for (const auto& [name, size] : sizes) {
            entries.push_back({name, patternBytes(size, static_cast<uint32_t>(entries.size()))});
            writeBytes(dir / ("in/" + entries.back().name), entries.back().data);
            list += entries.back().name + " 0 0 0\n";
        }
        writeBytes(dir / "in.pac", buildArchive(entries));
        writeBytes(dir / "in/FileList.txt", list);
    }
    // Ready for another run: no output, no release.
    void reset() {
        fs::remove_all(dir / "out");
        fs::create_directory(dir / "out");
        fs::remove(dir / "out.pac");
        fs::remove(release());
    }
    std::string release() const { return dir / "go"; }

    TempDir dir;
};

// tmux, where it is installed: a terminal emulator of its own, which wraps a
// long line anew when its window is made narrower, as most terminals do. One
// server for the scope, its socket in `dir`, and one window running `command`.
class TmuxWindow {
public:
    static std::string program() {
        for (const char* folder : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
            if (exists(std::string(folder) + "tmux")) return std::string(folder) + "tmux";
        }
        return std::string();
    }

    TmuxWindow(const std::string& dir, const std::string& command, unsigned width, unsigned height)
        : socket_(dir + "tmux-" + std::to_string(++made()) + ".socket") {
        started_ = tmux({"new-session", "-d", "-s", "run", "-x", std::to_string(width), "-y",
                         std::to_string(height), command})
                       .exitCode == 0;
    }
    ~TmuxWindow() { tmux({"kill-server"}); }
    TmuxWindow(const TmuxWindow&) = delete;
    TmuxWindow& operator=(const TmuxWindow&) = delete;

    bool started() const { return started_; }
    bool resize(unsigned width) {
        return tmux({"resize-window", "-t", "run", "-x", std::to_string(width)}).exitCode == 0;
    }
    // The rows the window shows and those it scrolled away (a narrower
    // window may scroll some), top to bottom, without trailing spaces.
    std::vector<std::string> rows() {
        std::vector<std::string> rows;
        std::istringstream shown(tmux({"capture-pane", "-p", "-S", "-", "-t", "run"}).out);
        for (std::string row; std::getline(shown, row);) rows.push_back(row);
        return rows;
    }
    // Waits for a row for which `wanted` holds, for at most `seconds`.
    template <typename Wanted>
    bool waitFor(Wanted wanted, double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        do {
            for (const std::string& row : rows()) {
                if (wanted(row)) return true;
            }
            poll(nullptr, 0, 50);
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }

private:
    static unsigned& made() {
        static unsigned count = 0;
        return count;
    }
    RunResult tmux(std::vector<std::string> args) {
        args.insert(args.begin(), {"-S", socket_, "-f", "/dev/null"});
        return run(program(), args, std::string(), {{"TMUX", ""}});
    }

    std::string socket_;
    bool started_ = false;
};

// True when `row` holds a piece of a status line.
bool statusPiece(const std::string& row) {
    for (const char* piece : {"entries", "MiB", "%", "/s", "left", "arcsplit:", "arcmerge:"}) {
        if (row.find(piece) != std::string::npos) return true;
    }
    return false;
}

#ifdef ARCTOOLS_FAULT_SHIM
// The fault library in a run, acting on the file `pattern` matches, on
// `side` ("read" or "write"), with `settings` (FAULT_SHIM_ names without
// the prefix, and values).
Environment shim(const std::string& pattern, const char* side, const Environment& settings) {
    Environment env = preloading(ARCTOOLS_FAULT_SHIM);
    env.emplace_back("FAULT_SHIM_PATH", pattern);
    env.emplace_back("FAULT_SHIM_SIDE", side);
    for (const auto& [name, value] : settings) env.emplace_back("FAULT_SHIM_" + name, value);
    return env;
}
#endif

#endif

// ---------------------------------------------------------------------------
// With any number of threads, an entry's line shows as soon as every line
// before it is out and its copy has begun, as with one thread, and no later
// entry's line shows before that copy has ended: a copy held at its middle
// shows its line and nothing after it, and when it goes on and ends, with an
// error or without, its error line comes next, then the later entries'.

TEST(TerminalLines, AnEntrysLineShowsWhileItsCopyRunsAndLaterOnesWaitForItsEnd) {
#if defined(_WIN32) || !defined(ARCTOOLS_FAULT_SHIM)
    GTEST_SKIP() << "needs the fault library (Linux)";
#else
    std::string why;
    if (!pseudoTerminalAvailable(why)) GTEST_SKIP() << why;
    HeldEntries four({{"a", 4096}, {"big", 8 << 20}, {"c", 4096}, {"d", 4096}});
    struct Tool {
        const char* name;
        std::string program;
        std::vector<std::string> args;
        const char* pattern;  // the copy of "big" that is held: its output or its input
        const char* side;
        const char* failure;  // what the copy does after the hold, when it fails
        std::string before;   // the lines up to big's
        std::string error;    // big's error line, when it fails
        std::string after;    // the later entries' lines
    };
    const std::vector<Tool> tools = {
        {"arcsplit", toolPath(ARCSPLIT_EXE), {"in.pac", "out/"}, "*/out/big", "write", "fail",
         "Opened file in.pac\nExtracting: a\nExtracting: big\n",
         "ERROR: Could not save file 'out/big'\n", "Extracting: c\nExtracting: d\n"},
        {"arcmerge", toolPath(ARCMERGE_EXE), {"in/", "FileList.txt", "out.pac"}, "*/in/big", "read",
         "end", "Opened file in/FileList.txt\nAdding file a to archive\nAdding file big to archive\n",
         "ERROR: Could not load file 'in/big': read 4194304 of 8388608 bytes\n",
         "Adding file c to archive\nAdding file d to archive\n"}};
    for (const Tool& tool : tools) {
        for (const bool fails : {false, true}) {
            for (const char* threads : {"1", "2", "8"}) {
                SCOPED_TRACE(std::string(tool.name) + (fails ? ", failing" : "") +
                             ", ARCTOOLS_THREADS=" + threads);
                four.reset();
                Environment settings = {{"HOLD", four.release()}, {"HOLD_AT", "4194304"}};
                if (fails) {
                    settings.push_back({"MODE", tool.failure});
                    settings.push_back({"FROM", "4194304"});
                }
                Environment env = shim(tool.pattern, tool.side, settings);
                env.push_back({"ARCTOOLS_THREADS", threads});
                env.push_back({"TERM", "xterm"});
                TerminalRun run(tool.program, tool.args, four.dir.path(), env);
                ASSERT_TRUE(run.started());
                EXPECT_TRUE(readUntilShown(run, onTerminal(tool.before), 20)) << run.seen();
                // The later entries have had time to be done meanwhile.
                run.readFor(0.5);
                EXPECT_EQ(takeApart(run.seen()).output, onTerminal(tool.before));
                writeBytes(four.release(), "");
                const int status = run.finish(60);
                EXPECT_TRUE(status != -1 && WIFEXITED(status) &&
                            WEXITSTATUS(status) == (fails ? 255 : 0))
                    << exitText(status);
                const Transcript shown = takeApart(run.seen());
                EXPECT_EQ(shown.fault, "") << run.seen();
                EXPECT_EQ(shown.output,
                          onTerminal(tool.before + (fails ? tool.error : "") + tool.after));
            }
        }
    }
#endif
}

#if !defined(_WIN32) && defined(ARCTOOLS_FAULT_SHIM)
// Each tool run as a job of a shell on HeldEntries' files, the copy of "big"
// held at its middle.
struct JobTool {
    const char* name;
    std::string command;  // for bash
    const char* pattern;  // the copy of "big" that is held
    const char* side;
    std::string before;  // its lines up to big's
    std::string after;
};

std::vector<JobTool> jobTools() {
    return {{"arcsplit", "'" + toolPath(ARCSPLIT_EXE) + "' in.pac out/", "*/out/big", "write",
             "Opened file in.pac\nExtracting: a\nExtracting: big\n", "Extracting: c\n"},
            {"arcmerge", "'" + toolPath(ARCMERGE_EXE) + "' in/ FileList.txt out.pac", "*/in/big",
             "read",
             "Opened file in/FileList.txt\nAdding file a to archive\nAdding file big to archive\n",
             "Adding file c to archive\n"}};
}

// A job's environment: the copy of "big" held at its middle on `held`'s
// release, `threads` threads, a terminal that can erase a line.
Environment jobEnvironment(const JobTool& tool, HeldEntries& held, const char* threads) {
    Environment env =
        shim(tool.pattern, tool.side, {{"HOLD", held.release()}, {"HOLD_AT", "4194304"}});
    env.push_back({"ARCTOOLS_THREADS", threads});
    env.push_back({"TERM", "xterm"});
    return env;
}
#endif

// ---------------------------------------------------------------------------
// Ctrl-Z in a shell with job control, while the status line stands: the line
// is erased before the run stops and the shell says so, and drawn again when
// the run goes on in the foreground (fg), whatever it shows.

TEST(StatusLine, CtrlZErasesItAndTheForegroundAgainDrawsIt) {
#if defined(_WIN32) || !defined(ARCTOOLS_FAULT_SHIM)
    GTEST_SKIP() << "needs the fault library (Linux)";
#else
    std::string why;
    if (!pseudoTerminalAvailable(why)) GTEST_SKIP() << why;
    if (!exists("/bin/bash")) GTEST_SKIP() << "needs bash for its job control";
    HeldEntries held({{"a", 4096}, {"big", 8 << 20}, {"c", 4096}});
    for (const JobTool& tool : jobTools()) {
        for (const char* threads : {"1", "2", "8"}) {
            SCOPED_TRACE(std::string(tool.name) + ", ARCTOOLS_THREADS=" + threads);
            held.reset();
            const Environment env = jobEnvironment(tool, held, threads);
            // The run is a job of its own, in the foreground; stopped, the
            // shell takes the terminal back, and gives it back with fg.
            TerminalRun run("/bin/bash",
                            {"--norc", "--noprofile", "-c",
                             "set -m; " + tool.command + "; sleep 1.5; fg; echo \"status $?\""},
                            held.dir.path(), env);
            ASSERT_TRUE(run.started());
            const auto drawn = [&run] { return !takeApart(run.seen()).statuses.empty(); };
            const double end = run.now() + 20;
            while (!drawn() && run.now() < end && run.readFor(0.05)) {
            }
            ASSERT_TRUE(drawn()) << run.seen();
            EXPECT_TRUE(run.type("\x1a"));
            EXPECT_TRUE(run.readUntil("Stopped", 10)) << run.seen();
            // Going on: drawn again although its figures are the same.
            const auto drawnAgain = [&run] {
                const Transcript shown = takeApart(run.seen());
                const std::size_t stopped = shown.output.find("Stopped");
                return stopped != std::string::npos && shown.drawnAt.back() > stopped;
            };
            const double again = run.now() + 10;
            while (!drawnAgain() && run.now() < again && run.readFor(0.05)) {
            }
            EXPECT_TRUE(drawnAgain()) << run.seen();
            writeBytes(held.release(), "");
            const int status = run.finish(60);
            EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << exitText(status);

            // The terminal echoes ^Z over the line, which the stop then erases.
            std::string seen = run.seen();
            const std::size_t echo = seen.find("^Z");
            if (echo != std::string::npos) seen.erase(echo, 2);
            const Transcript shown = takeApart(seen);
            EXPECT_EQ(shown.fault, "") << run.seen();
            const std::size_t stopped = shown.output.find("[1]+  Stopped");
            ASSERT_NE(stopped, std::string::npos) << shown.output;
            EXPECT_EQ(shown.output.substr(0, stopped), onTerminal(tool.before + "\n"));
            EXPECT_NE(shown.output.find(onTerminal(tool.after + "status 0\n"), stopped),
                      std::string::npos)
                << shown.output;
        }
    }
#endif
}

// ---------------------------------------------------------------------------
// A run started in the background of a shell with job control ("&") shares
// the terminal with the foreground: it draws no status line there, however
// long it lasts, and its lines are what they always are.

TEST(StatusLine, ARunInTheBackgroundDrawsNone) {
#if defined(_WIN32) || !defined(ARCTOOLS_FAULT_SHIM)
    GTEST_SKIP() << "needs the fault library (Linux)";
#else
    std::string why;
    if (!pseudoTerminalAvailable(why)) GTEST_SKIP() << why;
    if (!exists("/bin/bash")) GTEST_SKIP() << "needs bash for its job control";
    HeldEntries held({{"a", 4096}, {"big", 8 << 20}, {"c", 4096}});
    for (const JobTool& tool : jobTools()) {
        for (const char* threads : {"1", "2", "8"}) {
            SCOPED_TRACE(std::string(tool.name) + ", ARCTOOLS_THREADS=" + threads);
            held.reset();
            const Environment env = jobEnvironment(tool, held, threads);
            TerminalRun run("/bin/bash",
                            {"--norc", "--noprofile", "-c",
                             "set -m; " + tool.command + " & wait $!; echo \"status $?\""},
                            held.dir.path(), env);
            ASSERT_TRUE(run.started());
            EXPECT_TRUE(readUntilShown(run, onTerminal(tool.before), 20)) << run.seen();
            // Held well past its first second.
            const double until = run.now() + 2;
            while (run.now() < until && run.readFor(0.1)) {
            }
            writeBytes(held.release(), "");
            const int status = run.finish(60);
            EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << exitText(status);
            const Transcript shown = takeApart(run.seen());
            EXPECT_TRUE(shown.statuses.empty()) << run.seen();
            EXPECT_EQ(shown.fault, "") << run.seen();
            // The shell tells the job is done before its own line.
            const std::string lines = onTerminal(tool.before + tool.after);
            EXPECT_EQ(shown.output.substr(0, lines.size()), lines);
            const std::string rest = shown.output.substr(std::min(lines.size(), shown.output.size()));
            EXPECT_EQ(rest.rfind("[1]+  Done", 0), 0u) << rest;
            EXPECT_NE(rest.find(onTerminal("\nstatus 0\n")), std::string::npos) << rest;
        }
    }
#endif
}

// ---------------------------------------------------------------------------
// A terminal window made narrower while the status line stands wraps it anew
// over several rows (tmux does, as most terminals do); the line drawn at the
// new width takes every row the old one came to take, so one row holds a
// status line and no piece of the old one is left; at the end none is.

TEST(StatusLine, ANarrowerWindowKeepsNoPieceOfTheOldLine) {
#if defined(_WIN32) || !defined(ARCTOOLS_FAULT_SHIM)
    GTEST_SKIP() << "needs the fault library (Linux)";
#else
    if (TmuxWindow::program().empty()) {
        if (std::getenv("CI") != nullptr) FAIL() << "tmux is needed in CI";
        GTEST_SKIP() << "needs tmux";
    }
    HeldEntries held({{"a", 4096}, {"big", 8 << 20}, {"c", 4096}});
    struct Tool {
        const char* name;
        std::string command;
        const char* pattern;  // the copy of "big" that is held at its middle
        const char* side;
        std::vector<std::string> lines;
    };
    const std::vector<Tool> tools = {
        {"arcsplit", "'" + toolPath(ARCSPLIT_EXE) + "' in.pac out/", "*/out/big", "write",
         {"Opened file in.pac", "Extracting: a", "Extracting: big", "Extracting: c"}},
        {"arcmerge", "'" + toolPath(ARCMERGE_EXE) + "' in/ FileList.txt out.pac", "*/in/big",
         "read",
         {"Opened file in/FileList.txt", "Adding file a to archive", "Adding file big to archive",
          "Adding file c to archive"}}};
    for (const Tool& tool : tools) {
        for (const char* threads : {"1", "2", "8"}) {
            SCOPED_TRACE(std::string(tool.name) + ", ARCTOOLS_THREADS=" + threads);
            held.reset();
            std::string variables = "ARCTOOLS_THREADS=" + std::string(threads);
            for (const auto& [name, value] : shim(tool.pattern, tool.side,
                                                  {{"HOLD", held.release()}, {"HOLD_AT", "4194304"}})) {
                variables += " " + name + "='" + value + "'";
            }
            writeBytes(held.dir / "run.sh", "cd '" + held.dir.path() + "' || exit 1\nenv " +
                                                 variables + " " + tool.command +
                                                 "\necho \"END $?\"\nexec sleep 60\n");
            TmuxWindow window(held.dir.path(), "sh '" + (held.dir / "run.sh") + "'", 100, 20);
            ASSERT_TRUE(window.started());
            const std::string prefix = std::string(tool.name) + ": ";
            ASSERT_TRUE(window.waitFor([&](const std::string& row) { return row.rfind(prefix, 0) == 0; }, 20))
                << "no status line";
            ASSERT_TRUE(window.resize(30)) << "tmux cannot resize its window";
            // Drawn again at the new width: one row, no piece of the old one.
            const auto oneRow = [&window, &prefix] {
                std::size_t pieces = 0;
                bool fits = false;
                for (const std::string& row : window.rows()) {
                    if (!statusPiece(row)) continue;
                    ++pieces;
                    fits = row.rfind(prefix, 0) == 0 && row.size() <= 29;
                }
                return pieces == 1 && fits;
            };
            bool narrowed = oneRow();
            for (int i = 0; i < 40 && !narrowed; ++i) {
                poll(nullptr, 0, 50);
                narrowed = oneRow();
            }
            std::string screen;
            for (const std::string& row : window.rows()) screen += row + "\n";
            EXPECT_TRUE(narrowed) << screen;
            writeBytes(held.release(), "");
            EXPECT_TRUE(window.waitFor([](const std::string& row) { return row == "END 0"; }, 60));
            std::vector<std::string> shown;
            for (const std::string& row : window.rows()) {
                EXPECT_FALSE(statusPiece(row)) << row;
                if (!row.empty() && row != "END 0") shown.push_back(row);
            }
            EXPECT_EQ(shown, tool.lines);
        }
    }
#endif
}

// ---------------------------------------------------------------------------
// An output with another hard link is replaced by copying the new archive
// over it, at the end of the run: that copy is work the line shows too, with
// figures of its own, growing to the archive's length.

TEST(StatusLine, ACopyOverTheOldFileShowsAsWorkToo) {
#if defined(_WIN32) || !defined(ARCTOOLS_FAULT_SHIM)
    GTEST_SKIP() << "needs the fault library (Linux)";
#else
    std::string why;
    if (!pseudoTerminalAvailable(why)) GTEST_SKIP() << why;
    HeldEntries inputs({{"a", 4096}, {"big", 16u << 20}});
    const std::string copying = "arcmerge: copying over the old archive, ";
    for (const char* threads : {"1", "2", "8"}) {
        SCOPED_TRACE(std::string("ARCTOOLS_THREADS=") + threads);
        inputs.reset();
        fs::remove(inputs.dir / "other.pac");
        writeBytes(inputs.dir / "out.pac", "the old archive");
        fs::create_hard_link(inputs.dir / "out.pac", inputs.dir / "other.pac");
        // The copy over out.pac moves 256 KiB at most every 31.25 ms.
        Environment env = shim("*/out.pac", "write",
                               {{"MODE", "short"}, {"CHUNK", "262144"}, {"DELAY", "31250"}});
        env.push_back({"ARCTOOLS_THREADS", threads});
        env.push_back({"TERM", "xterm"});
        TerminalRun run(toolPath(ARCMERGE_EXE), {"in/", "FileList.txt", "out.pac"},
                        inputs.dir.path(), env);
        ASSERT_TRUE(run.started());
        const int status = run.finish(60);
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << exitText(status);
        const Transcript shown = takeApart(run.seen());
        EXPECT_EQ(shown.fault, "") << run.seen();
        EXPECT_EQ(shown.output, onTerminal("Opened file in/FileList.txt\nAdding file a to archive\n"
                                           "Adding file big to archive\n"));
        // Once the copy shows, only the copy shows, its bytes growing.
        std::size_t copies = 0;
        double before = 0;
        for (const std::string& text : shown.statuses) {
            if (text.rfind(copying, 0) != 0) {
                EXPECT_EQ(copies, 0u) << text;
                continue;
            }
            ++copies;
            Figures figures;
            ASSERT_TRUE(readFigures("arcmerge: 2/2 entries, " + text.substr(copying.size()), figures))
                << text;
            EXPECT_EQ(figures.total, "16.0 MiB") << text;
            EXPECT_GE(figures.bytesDone, before) << text;
            before = figures.bytesDone;
        }
        EXPECT_GT(copies, 0u) << "no drawing of the copy over the old archive";
        EXPECT_EQ(readBytes(inputs.dir / "other.pac"), readBytes(inputs.dir / "out.pac"));
        EXPECT_GT(readBytes(inputs.dir / "out.pac").size(), std::size_t{16} << 20);
    }
#endif
}

// ---------------------------------------------------------------------------
// How fast and how long: while the bytes flow at a known pace, the line shows
// about that rate (measured over the last seconds) and a time left that
// follows from it; once nothing has moved for longer than that window, the
// rate is 0 B/s and no time left is told, where the run's average would
// still be a few MiB a second.

TEST(StatusLine, ShowsTheRecentRateAndTheTimeLeftAtIt) {
#if defined(_WIN32) || !defined(ARCTOOLS_FAULT_SHIM)
    GTEST_SKIP() << "needs the fault library (Linux)";
#else
    std::string why;
    if (!pseudoTerminalAvailable(why)) GTEST_SKIP() << why;
    constexpr double kMiB = 1024.0 * 1024;
    constexpr unsigned kHoldAt = 16u << 20;
    HeldEntries held({{"a", 4096}, {"big", 32u << 20}});
    struct Tool {
        const char* name;
        std::string program;
        std::vector<std::string> args;
        const char* pattern;  // the copy of "big" that is paced and held
        const char* side;
        std::string lines;
    };
    const std::vector<Tool> tools = {
        {"arcsplit", toolPath(ARCSPLIT_EXE), {"in.pac", "out/"}, "*/out/big", "write",
         "Opened file in.pac\nExtracting: a\nExtracting: big\n"},
        {"arcmerge", toolPath(ARCMERGE_EXE), {"in/", "FileList.txt", "out.pac"}, "*/in/big", "read",
         "Opened file in/FileList.txt\nAdding file a to archive\nAdding file big to archive\n"}};
    for (const Tool& tool : tools) {
        for (const char* threads : {"1", "2", "8"}) {
            SCOPED_TRACE(std::string(tool.name) + ", ARCTOOLS_THREADS=" + threads);
            held.reset();
            // 256 KiB at most every 31.25 ms: 8 MiB a second, up to the hold.
            Environment env = shim(tool.pattern, tool.side,
                                   {{"MODE", "short"}, {"CHUNK", "262144"}, {"DELAY", "31250"},
                                    {"TO", std::to_string(kHoldAt)}, {"HOLD", held.release()},
                                    {"HOLD_AT", std::to_string(kHoldAt)}});
            env.push_back({"ARCTOOLS_THREADS", threads});
            env.push_back({"TERM", "xterm"});
            TerminalRun run(tool.program, tool.args, held.dir.path(), env);
            ASSERT_TRUE(run.started());
            // Wait until the window has seen nothing move: the rate is 0.
            const auto stalled = [&run] {
                for (const std::string& text : takeApart(run.seen()).statuses) {
                    Figures figures;
                    if (readFigures(text, figures) && figures.hasRate && figures.rate == 0) {
                        return true;
                    }
                }
                return false;
            };
            const double end = run.now() + 40;
            while (!stalled() && run.now() < end && run.readFor(0.1)) {
            }
            EXPECT_TRUE(stalled()) << run.seen();
            writeBytes(held.release(), "");
            const int status = run.finish(60);
            EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << exitText(status);

            const Transcript shown = takeApart(run.seen());
            EXPECT_EQ(shown.fault, "") << run.seen();
            EXPECT_EQ(shown.output, onTerminal(tool.lines));
            checkStatuses(shown.statuses, tool.name, 2, "32.0 MiB");
            // The last drawing while the bytes flowed: about the pace, and
            // a time left.
            Figures flowing;
            bool seen = false;
            for (const std::string& text : shown.statuses) {
                Figures figures;
                if (readFigures(text, figures) && figures.hasRate && figures.rate > 0 &&
                    figures.bytesDone * kMiB < kHoldAt - 512 * 1024) {
                    flowing = figures;
                    seen = true;
                }
            }
            EXPECT_TRUE(seen) << "no rate while the bytes flowed";
            if (seen) {
                EXPECT_GE(flowing.rate, 2 * kMiB);
                EXPECT_LE(flowing.rate, 9 * kMiB);
                EXPECT_TRUE(flowing.hasLeft);
            }
            // Stalled: 0 B/s and no time left, in every such drawing.
            for (const std::string& text : shown.statuses) {
                Figures figures;
                if (readFigures(text, figures) && figures.hasRate && figures.rate == 0) {
                    EXPECT_FALSE(figures.hasLeft) << text;
                }
            }
        }
    }
#endif
}

// ---------------------------------------------------------------------------
// A run held in the middle of a large entry shows, once its first second has
// passed, how many entries and bytes are done of the totals and the share
// done; the bytes move inside the entry as its data go out; at the end the
// line is erased. Standard output, on the same terminal or in a file, is
// exactly what it always was.

TEST(StatusLine, ShowsHowFarAHeldRunIsAndIsErasedAtTheEnd) {
#ifdef _WIN32
    GTEST_SKIP() << "no status line on Windows";
#else
    std::string why;
    if (!pseudoTerminalAvailable(why)) GTEST_SKIP() << why;
    enum class Output { terminal, file, throughCat };
    struct Case {
        const char* threads;
        Output output;
    };
    const Case cases[] = {{"1", Output::terminal},   {"8", Output::terminal},
                          {"1", Output::file},       {"8", Output::file},
                          {"1", Output::throughCat}, {"2", Output::throughCat},
                          {"8", Output::throughCat}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("ARCTOOLS_THREADS=") + c.threads +
                     (c.output == Output::file         ? ", standard output into a file"
                      : c.output == Output::throughCat ? ", standard output through cat"
                                                       : ", one terminal"));
        HeldUnpacking held;
        ASSERT_GE(held.reader, 0);
        const std::string outFile = c.output == Output::file ? held.dir / "stdout.txt" : "";
        // Through cat, the lines come in one block at the end, while the
        // status line stands: it is erased first, and not drawn again
        // before cat has shown them.
        TerminalRun run(toolPath(ARCSPLIT_EXE), {"in.pac", "out/"}, held.dir.path(),
                        {{"ARCTOOLS_THREADS", c.threads}, {"TERM", "xterm"}}, outFile, "",
                        c.output == Output::throughCat ? std::vector<std::string>{"/bin/cat"}
                                                       : std::vector<std::string>{});
        ASSERT_TRUE(run.started());

        ASSERT_TRUE(run.readUntil(HeldUnpacking::kHeld, 30)) << run.seen();
        // Not before the run has lasted about a second.
        EXPECT_GE(run.arrival(run.seen().find("\rarcsplit: ")), 0.9);
        // The first 4 MiB of the entry go out: the bytes move inside it.
        EXPECT_EQ(takeFromPipe(held.reader, 4 << 20, run).size(), std::size_t{4} << 20);
        EXPECT_TRUE(run.readUntil("arcsplit: 2/4 entries, 5.0/14.0 MiB, 35%", 30)) << run.seen();
        const std::string rest = drainPipe(held.reader, run);
        const int status = run.finish(60);
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << exitText(status);
        EXPECT_TRUE(rest == held.slow.substr(4 << 20)) << "the pipe got " << rest.size() << " bytes";

        const Transcript shown = takeApart(run.seen());
        EXPECT_EQ(shown.fault, "") << run.seen();
        checkStatuses(shown.statuses, "arcsplit", 4, "14.0 MiB");
        // Its figures, and a pace where one can be told.
        const std::string figures = HeldUnpacking::kHeld;
        EXPECT_EQ(shown.statuses.front().substr(0, figures.size()), figures);
        EXPECT_TRUE(shown.statuses.front().size() == figures.size() ||
                    shown.statuses.front().compare(figures.size(), 2, ", ") == 0)
            << shown.statuses.front();
        if (c.output == Output::file) {
            EXPECT_EQ(shown.output, "");
            EXPECT_EQ(readBytes(outFile), HeldUnpacking::kLines);
        } else {
            EXPECT_EQ(shown.output, onTerminal(HeldUnpacking::kLines));
        }
    }
#endif
}

// ---------------------------------------------------------------------------
// A run stopped for longer than a second and let go on while its lines flow
// onto the terminal that the status line shares: every line comes out whole,
// the status line is erased before each and drawn again only between lines,
// at most ten times a second, with totals that are right from the first
// drawing (arcmerge measures its inputs first when a status line may show),
// and it is gone at the end. The test reads the terminal slowly, as a slow
// terminal would, so that the lines keep the run going. The same with
// standard output through cat to the same terminal ("| cat", "| tee log"):
// its blocks reach the terminal after the tool wrote them, and the status
// line is erased before each and drawn again only once cat has shown it.

TEST(StatusLine, NeverCutsALineAndIsDrawnAtMostTenTimesASecond) {
#ifdef _WIN32
    GTEST_SKIP() << "no status line on Windows";
#else
    std::string why;
    if (!pseudoTerminalAvailable(why)) GTEST_SKIP() << why;
    constexpr unsigned kEntries = 6000;
    TempDir dir;
    fs::create_directory(dir / "in");
    fs::create_directory(dir / "out");
    std::vector<FixtureEntry> entries;
    std::string list;
    std::string extracting = "Opened file in.pac\n";
    std::string adding = "Opened file in/FileList.txt\n";
    for (unsigned i = 0; i < kEntries; ++i) {
        entries.push_back({name(i), patternBytes(2, i)});
        writeBytes(dir / ("in/" + name(i)), entries.back().data);
        list += name(i) + " 0 0 0\n";
        extracting += "Extracting: " + name(i) + "\n";
        adding += "Adding file " + name(i) + " to archive\n";
    }
    writeBytes(dir / "in.pac", buildArchive(entries));
    writeBytes(dir / "in/FileList.txt", list);

    struct Case {
        const char* tool;
        std::string program;
        std::vector<std::string> args;
        const std::string& lines;
        const char* data;  // the files its data are read from
    };
    const std::vector<Case> cases = {
        {"arcsplit", toolPath(ARCSPLIT_EXE), {"in.pac", "out/"}, extracting, "*/in.pac"},
        {"arcmerge", toolPath(ARCMERGE_EXE), {"in/", "FileList.txt", "out.pac"}, adding,
         "*/in/f[0-9]*"}};
    struct Way {
        const char* threads;
        bool throughCat;  // standard output through cat to the same terminal
    };
    const Way ways[] = {{"1", false}, {"8", false}, {"1", true}, {"2", true}, {"8", true}};
    for (const Case& c : cases) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(c.tool) + ", ARCTOOLS_THREADS=" + way.threads +
                         (way.throughCat ? ", standard output through cat" : ""));
            fs::remove_all(dir / "out");
            fs::create_directory(dir / "out");
            Environment env = {{"ARCTOOLS_THREADS", way.threads}, {"TERM", "xterm"}};
            std::vector<std::string> relay;
            if (way.throughCat) {
#ifndef ARCTOOLS_FAULT_SHIM
                continue;  // needs the fault library to last
#else
                // Standard output goes out in blocks of whole lines, a few in
                // the middle of the run: each read of data waits a quarter
                // of a millisecond, so that the run lasts while the terminal
                // is read as fast as it shows.
                env = shim(c.data, "read", {{"DELAY", "250"}});
                env.push_back({"ARCTOOLS_THREADS", way.threads});
                env.push_back({"TERM", "xterm"});
                relay = {"/bin/cat"};
#endif
            }
            TerminalRun run(c.program, c.args, dir.path(), env, "", "", relay);
            ASSERT_TRUE(run.started());
            run.signal(SIGSTOP);
            poll(nullptr, 0, 1200);
            const double resumed = run.now();
            run.signal(SIGCONT);
            if (way.throughCat) {
                while (run.readFor(0.05)) {
                }
            } else {
                // About 200 KB a second.
                while (run.readFor(0.01, 2048)) poll(nullptr, 0, 10);
            }
            const int status = run.finish(60);
            EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << exitText(status);

            const Transcript shown = takeApart(run.seen());
            EXPECT_EQ(shown.fault, "");
            EXPECT_TRUE(shown.output == onTerminal(c.lines))
                << "the lines differ; the terminal showed " << shown.output.size() << " bytes";
            ASSERT_FALSE(shown.statuses.empty()) << "no status line was drawn";
            // 12,000 bytes of data in all.
            checkStatuses(shown.statuses, c.tool, kEntries, "11.7 KiB");
            const double seconds = run.endedAt() - resumed;
            EXPECT_LE(static_cast<double>(shown.statuses.size()), 10 * seconds + 2)
                << shown.statuses.size() << " drawings in " << seconds << " s";
        }
    }
#endif
}

// ---------------------------------------------------------------------------
// Nothing is drawn where no one can see it or where it would do harm:
// standard error into a file, a terminal that cannot erase a line (TERM=dumb)
// or a run that ends within its first second. The lines on standard output
// are exactly what they always were, and standard error stays empty.

TEST(StatusLine, NothingIsDrawnWhereItCannotBeSeenOrErased) {
#ifdef _WIN32
    GTEST_SKIP() << "no status line on Windows";
#else
    std::string why;
    if (!pseudoTerminalAvailable(why)) GTEST_SKIP() << why;
    TempDir dir;
    fs::create_directory(dir / "in");
    writeBytes(dir / "in.pac", buildArchive({{"a", "alpha"}, withoutData("gone"), {"b", "beta"}}));
    writeBytes(dir / "in/a", "alpha");
    writeBytes(dir / "in/b", "beta");
    writeBytes(dir / "in/FileList.txt", "a 0 0 0\ngone 0 0 0\nb 0 0 0\n");
    struct Tool {
        std::string program;
        std::vector<std::string> args;
        std::string lines;
    };
    const std::vector<Tool> tools = {
        {toolPath(ARCSPLIT_EXE), {"in.pac", "out/"}, "Opened file in.pac\nExtracting: a\nExtracting: b\n"},
        {toolPath(ARCMERGE_EXE),
         {"in/", "FileList.txt", "out.pac"},
         "Opened file in/FileList.txt\nAdding file a to archive\nAdding file gone to archive\n"
         "ERROR: Could not open file 'in/gone'\nAdding file b to archive\n"}};
    struct Case {
        const char* name;
        bool stopped;       // stopped for 1.2 s at the start
        bool outputInFile;  // standard output into a file, not the terminal
        bool errorInFile;   // standard error into a file, not the terminal
        const char* term;
    };
    const Case cases[] = {
        {"a run that ends within its first second", false, false, false, "xterm"},
        {"standard error and output into files", true, true, true, "xterm"},
        {"standard error into a file, output on the terminal", true, false, true, "xterm"},
        {"a terminal that cannot erase a line", true, false, false, "dumb"},
    };
    for (const Tool& tool : tools) {
        for (const Case& c : cases) {
            SCOPED_TRACE(tool.program + ": " + c.name);
            fs::remove_all(dir / "out");
            fs::create_directory(dir / "out");
            const std::string outFile = c.outputInFile ? dir / "stdout.txt" : std::string();
            const std::string errFile = c.errorInFile ? dir / "stderr.txt" : std::string();
            TerminalRun run(tool.program, tool.args, dir.path(), {{"TERM", c.term}}, outFile,
                            errFile);
            ASSERT_TRUE(run.started());
            if (c.stopped) {
                run.signal(SIGSTOP);
                poll(nullptr, 0, 1200);
                run.signal(SIGCONT);
            }
            const int status = run.finish(60);
            EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << exitText(status);
            EXPECT_EQ(run.seen(), c.outputInFile ? std::string() : onTerminal(tool.lines));
            if (c.outputInFile) {
                EXPECT_EQ(readBytes(outFile), tool.lines);
            }
            if (c.errorInFile) {
                EXPECT_EQ(readBytes(errFile), "");
            }
        }
    }
#endif
}

// ---------------------------------------------------------------------------
// A run ended by a signal while the status line stands erases it on its way
// out: the prompt that follows starts on a clean line.

TEST(StatusLine, ASignalThatEndsTheRunErasesIt) {
#ifdef _WIN32
    GTEST_SKIP() << "no status line on Windows";
#else
    std::string why;
    if (!pseudoTerminalAvailable(why)) GTEST_SKIP() << why;
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE("signal " + std::to_string(signal));
        HeldUnpacking held;
        ASSERT_GE(held.reader, 0);
        TerminalRun run(toolPath(ARCSPLIT_EXE), {"in.pac", "out/"}, held.dir.path(),
                        {{"TERM", "xterm"}});
        ASSERT_TRUE(run.readUntil(HeldUnpacking::kHeld, 30)) << run.seen();
        run.signal(signal);
        const int status = run.finish(30);
        EXPECT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == signal)
            << exitText(status);
        const Transcript shown = takeApart(run.seen());
        EXPECT_EQ(shown.fault, "") << run.seen();
        EXPECT_EQ(shown.output, onTerminal("Opened file in.pac\nExtracting: a\nExtracting: slow\n"));
        // The new list was removed as before.
        for (const std::string& file : listFolder(held.dir / "out")) {
            EXPECT_EQ(file.find("FileList.txt"), std::string::npos) << file;
        }
    }
#endif
}

}  // namespace
