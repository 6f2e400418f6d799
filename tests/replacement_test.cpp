// What a run leaves behind when it is interrupted or fails, or when its
// output's path is something other than a plain file: the archive and the
// file list are replaced whole or not at all (signals, SIGKILL, write
// failures), a path changed during the run leads no byte astray, and links,
// devices and folders where no new file may be made are written as they
// should be. Everything runs the real programs as processes; every wait has
// a deadline.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bounded_run.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// ----------------------------------------- replaced whole or not at all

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
    const pid_t pid = startChild(busy.program, busy.args, launch, "", scratch / "stderr");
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
    const pid_t pid = startChild(busy.program, busy.args, launch, "", scratch / "stderr");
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

}  // namespace
#endif  // !_WIN32
