// Where the tools meet input that someone else made: a list or archive that
// names files outside the folder, a file list reached under another name,
// list bytes that a text-mode read would take for the end of the file, an
// input that would push the archive past 4 GiB, a run that waits on a slow
// input while someone watches the terminal, and a list too large for memory.
// All through the real programs.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

FixtureEntry withoutData(const std::string& name, uint32_t o1, uint32_t o2, uint32_t o3) {
    FixtureEntry entry{name, "", o1, o2, o3};
    entry.absent = true;
    return entry;
}

#ifndef _WIN32
bool builtWithSanitizers() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}
#endif

// ---------------------------------------------------------------------------
// The list is read byte for byte: 0x1A, which a Windows text-mode read takes
// for the end of the file, starts a name and sits inside another, and the
// data and carried values hold it too.

TEST(ListBytes, NamesAndDataHoldingByte1ARoundTripOnEverySystem) {
    TempDir dir;
    fs::create_directory(dir / "in");
    fs::create_directory(dir / "out");
    const std::string first = "\x1A" "first";
    const std::string second = "sec\x1A" "ond";
    std::vector<FixtureEntry> entries = {
        {first, "one\x1A\r\n", 26, 1, 2}, {second, "\x1A", 3, 26, 4}, {"last", "last", 5, 6, 26}};
    std::string packed = "Opened file in/FileList.txt\n";
    for (FixtureEntry& entry : entries) {
        // The console shows the control byte escaped.
        std::string shownName;
        for (char c : entry.name) shownName += c == '\x1A' ? std::string("\\x1a") : std::string(1, c);
        packed += "Adding file " + shownName + " to archive\n";
#ifdef _WIN32
        // A Windows file name cannot hold a control character: the two names
        // are listed all the same, as entries whose files are absent.
        if (entry.name != "last") {
            packed += "ERROR: Could not open file 'in/" + shownName + "'\n";
            entry.data.clear();
            entry.absent = true;
            continue;
        }
#endif
        writeBytes(dir / ("in/" + entry.name), entry.data);
    }
    writeBytes(dir / "in/FileList.txt",
               first + " 26 1 2\r\n" + second + " 3 26 4\nlast 5 6 26");

    const RunResult pack = runArcmerge({"in/", "FileList.txt", "first.pac"}, dir.path());
    EXPECT_EQ(pack.out, packed);
    EXPECT_EQ(pack.exitCode, 0);
    const std::string archive = buildArchive(entries);
    EXPECT_EQ(readBytes(dir / "first.pac"), archive);

    const RunResult unpack = runArcsplit({"first.pac", "out/"}, dir.path());
    EXPECT_EQ(unpack.exitCode, 0);
    EXPECT_EQ(readBytes(dir / "out/FileList.txt"),
              textFileBytes(first + " 26 1 2\n" + second + " 3 26 4\nlast 5 6 26\n"));
    const RunResult repack = runArcmerge({"out/", "FileList.txt", "second.pac"}, dir.path());
    EXPECT_EQ(repack.exitCode, 0);
    EXPECT_EQ(readBytes(dir / "second.pac"), archive);
}

// ---------------------------------------------------------------------------
// arcmerge never reads a listed name that resolves outside the input folder:
// an archive made elsewhere could otherwise name a local file, which an
// unpack, edit and repack would copy into the new archive.

struct OutsideCase {
    const char* name;
    std::string folder;  // arcmerge's folder argument, relative to the test folder
    std::string listed;  // the name in the list
};

void PrintTo(const OutsideCase& c, std::ostream* os) { *os << c.name; }

class OutsideTheInputFolder : public ::testing::TestWithParam<OutsideCase> {};

TEST_P(OutsideTheInputFolder, IsRefusedNotReadAndTheEntryKeptWithoutData) {
    const OutsideCase& c = GetParam();
    TempDir dir;
    fs::create_directories(dir / "work/in/sub");
    writeBytes(dir / "secret", "do not share");
    writeBytes(dir / "work/secret", "do not share either");
    for (const std::string folder : {"work/in/", "work/"}) {
        writeBytes(dir / (folder + "a"), "alpha");
        writeBytes(dir / (folder + "b"), "beta");
    }
    const std::string listPath = c.folder + "FileList.txt";
    writeBytes(dir / ("work/" + listPath), "a 1 2 3\n" + c.listed + " 4 5 6\nb 7 8 9\n");

    const RunResult r = runArcmerge({c.folder, "FileList.txt", "out.pac"}, dir / "work");
    EXPECT_EQ(r.out, "Opened file " + listPath + "\nAdding file a to archive\nAdding file " +
                         c.listed + " to archive\nERROR: Refusing to read '" + c.folder +
                         c.listed + "': it lies outside the input folder\nAdding file b to archive\n");
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(readBytes(dir / "work/out.pac"),
              buildArchive({{"a", "alpha", 1, 2, 3}, withoutData(c.listed, 4, 5, 6),
                            {"b", "beta", 7, 8, 9}}));
}

INSTANTIATE_TEST_SUITE_P(
    Names, OutsideTheInputFolder,
    ::testing::Values(OutsideCase{"Parent", "in/", "../secret"},
                      OutsideCase{"GrandParent", "in/", "../../secret"},
                      OutsideCase{"ThroughASubfolder", "in/", "sub/../../secret"},
                      OutsideCase{"AbsoluteWithAnEmptyFolder", "", "/etc/hostname"},
                      OutsideCase{"DeepClimbToTheRoot", "in/", "../../../../../../../../etc/hostname"}),
    [](const ::testing::TestParamInfo<OutsideCase>& info) { return std::string(info.param.name); });

// The attack end to end: an entry without data named to climb out of the
// folder unpacks quietly (nothing is written for it), and the repack refuses
// to read it instead of putting the local file into the new archive.
TEST(OutsideTheInputFolder, AnArchivesEntryWithoutDataCannotPullInALocalFile) {
    TempDir dir;
    fs::create_directory(dir / "out");
    writeBytes(dir / "secret", "private");
    const std::string climb = "../secret";
    writeBytes(dir / "evil.pac",
               buildArchive({{"a", "alpha", 1, 2, 3}, withoutData(climb, 4, 5, 6)}));

    const RunResult unpack = runArcsplit({"evil.pac", "out/"}, dir.path());
    EXPECT_EQ(unpack.out, "Opened file evil.pac\nExtracting: a\n");
    EXPECT_EQ(unpack.exitCode, 0);

    const RunResult repack = runArcmerge({"out/", "FileList.txt", "new.pac"}, dir.path());
    EXPECT_EQ(repack.exitCode, 255);
    EXPECT_NE(repack.out.find("ERROR: Refusing to read 'out/../secret': it lies outside the "
                              "input folder\n"),
              std::string::npos)
        << repack.out;
    const std::string packed = readBytes(dir / "new.pac");
    EXPECT_EQ(packed.find("private"), std::string::npos);
    EXPECT_EQ(packed, buildArchive({{"a", "alpha", 1, 2, 3}, withoutData(climb, 4, 5, 6)}));
}

// Files from anywhere are packed by naming a folder that holds them: "/"
// holds every absolute path.
TEST(OutsideTheInputFolder, TheRootFolderHoldsEveryAbsolutePath) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX absolute paths";
#endif
    TempDir dir;
    writeBytes(dir / "data", "from elsewhere");
    const std::string relative = fs::path(dir / "data").relative_path().generic_string();
    const std::string listRelative = fs::path(dir / "list").relative_path().generic_string();
    writeBytes(dir / "list", relative + " 1 2 3\n");

    const RunResult r = runArcmerge({"/", listRelative, "out.pac"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(readBytes(dir / "out.pac"), buildArchive({{relative, "from elsewhere", 1, 2, 3}}));
}

// ---------------------------------------------------------------------------
// The file list is protected by what it is, not only by how it is spelled: an
// entry whose file is the list under another name, or that reaches the
// list's path through a link in the folder, is refused like the list's own
// name, whether or not a list was there before, and the list comes out
// whole. A symbolic link at an entry's own path is replaced by the entry's
// file, so one that leads to the list leaves the list alone; one at the
// list's own path is replaced by the list.

TEST(FileListIdentity, AnEntryThatReachesTheListIsRefused) {
    const std::string refused = "it is the path of the file list";
    struct Case {
        const char* label;
        const char* entry;  // the name of the middle entry
        // Makes the links in out/ (and the old list, where there is one).
        std::function<bool(const TempDir&, std::error_code&)> setup;
        bool listLinked;  // out/FileList.txt is a symbolic link to real/list, which it replaces
        bool refusedEntry;
    };
    const auto oldList = [](const TempDir& d) { writeBytes(d / "out/FileList.txt", "old list\n"); };
    const std::vector<Case> cases = {
        {"a hard link of the list", "alias",
         [&](const TempDir& d, std::error_code& ec) {
             oldList(d);
             fs::create_hard_link(d / "out/FileList.txt", d / "out/alias", ec);
             return !ec;
         },
         false, true},
        {"a symbolic link to the list, replaced", "alias",
         [&](const TempDir& d, std::error_code& ec) {
             oldList(d);
             fs::create_symlink("FileList.txt", d / "out/alias", ec);
             return !ec;
         },
         false, false},
        {"a folder link to the output folder, with a list", "self/FileList.txt",
         [&](const TempDir& d, std::error_code& ec) {
             oldList(d);
             fs::create_directory_symlink(".", d / "out/self", ec);
             return !ec;
         },
         false, true},
        {"a folder link to the output folder, no list before", "self/FileList.txt",
         [&](const TempDir& d, std::error_code& ec) {
             fs::create_directory_symlink(".", d / "out/self", ec);
             return !ec;
         },
         false, true},
        {"a folder link, dots in the name, no list before", "self/./FileList.txt/.",
         [&](const TempDir& d, std::error_code& ec) {
             fs::create_directory_symlink(".", d / "out/self", ec);
             return !ec;
         },
         false, true},
        {"a folder link, the list's path a link itself", "self/FileList.txt",
         [&](const TempDir& d, std::error_code& ec) {
             fs::create_directory(d / "real");
             writeBytes(d / "real/list", "old list\n");
             fs::create_symlink("../real/list", d / "out/FileList.txt", ec);
             if (!ec) fs::create_directory_symlink(".", d / "out/self", ec);
             return !ec;
         },
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const char* threads : {"1", "2", "8"}) {
            SCOPED_TRACE(threads);
            TempDir dir;
            fs::create_directory(dir / "out");
            std::error_code ec;
#ifdef _WIN32
            // The links are made as the C++ library makes them, which it
            // does not on Windows.
            const std::string missing = symbolicLinksMissing();
            GTEST_SKIP() << (missing.empty() ? "the C++ library makes no symbolic links on Windows"
                                             : missing);
#endif
            if (!c.setup(dir, ec)) GTEST_SKIP() << "cannot make the links: " << ec.message();
            const std::string middle = "a 0 0 0\ninjected 9 9 9\n";
            writeBytes(dir / "x.pac", buildArchive({{"a", "alpha", 1, 2, 3},
                                                    {c.entry, middle, 4, 5, 6},
                                                    {"b", "beta", 7, 8, 9}}));

            const RunResult r =
                runArcsplit({"x.pac", "out/"}, dir.path(), {{"ARCTOOLS_THREADS", threads}});
            const std::string list = textFileBytes(std::string("a 1 2 3\n") + c.entry + " 4 5 6\nb 7 8 9\n");
            if (c.refusedEntry) {
                EXPECT_EQ(r.out, "Opened file x.pac\nExtracting: a\nERROR: Refusing to write 'out/" +
                                     std::string(c.entry) + "': " + refused + "\nExtracting: b\n");
                EXPECT_EQ(r.exitCode, 255);
            } else {
                EXPECT_EQ(r.out, "Opened file x.pac\nExtracting: a\nExtracting: " +
                                     std::string(c.entry) + "\nExtracting: b\n");
                EXPECT_EQ(r.exitCode, 0);
                EXPECT_FALSE(fs::is_symlink(dir / (std::string("out/") + c.entry)));
                EXPECT_EQ(readBytes(dir / (std::string("out/") + c.entry)), middle);
            }
            EXPECT_EQ(readBytes(dir / "out/FileList.txt"), list);
            EXPECT_FALSE(fs::is_symlink(dir / "out/FileList.txt"));
            if (c.listLinked) {
                EXPECT_EQ(readBytes(dir / "real/list"), "old list\n");
            }
            EXPECT_EQ(readBytes(dir / "out/a"), "alpha");
            EXPECT_EQ(readBytes(dir / "out/b"), "beta");
        }
    }
}

// ---------------------------------------------------------------------------
// The 4 GiB limit is decided from a listed file's size, before a byte of it is
// read: a refusal takes neither the time nor the memory of reading 4 GB.

TEST(ArchiveLimit, AnInputThatWouldPassTheLimitIsRefusedFromItsSize) {
    TempDir dir;
    fs::create_directory(dir / "in");
    writeBytes(dir / "in/a", "alpha");
    {
        std::ofstream(dir / "in/big");
    }
    std::error_code ec;
    fs::resize_file(dir / "in/big", 4294967295ull - 30, ec);  // fits alone, not after a
    if (ec) GTEST_SKIP() << "cannot make a sparse file here: " << ec.message();
    writeBytes(dir / "in/FileList.txt", "a 1 2 3\nbig 4 5 6\n");

    const auto start = std::chrono::steady_clock::now();
    const RunResult r = runArcmerge({"in/", "FileList.txt", "out.pac"}, dir.path());
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    EXPECT_EQ(r.out, "Opened file in/FileList.txt\nAdding file a to archive\nAdding file big to "
                     "archive\nERROR: Archive 'out.pac' would need at least 4294967340 bytes, more "
                     "than the format's limit of 4294967295\n");
    EXPECT_EQ(r.exitCode, 255);
    // Nothing is left: the output did not exist before the run, and the
    // half-built archive beside it is gone.
    EXPECT_FALSE(exists(dir / "out.pac"));
    EXPECT_EQ(listFolder(dir.path()), std::vector<std::string>{"in"});
    EXPECT_LT(seconds, 10.0);  // reading 4 GB took 34 s
#ifndef _WIN32
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    EXPECT_LT(usage.ru_maxrss, 256L * 1024);  // in KiB; loading it took 4 GB
#endif
}

// ---------------------------------------------------------------------------
// On a terminal each line appears as it is printed, so a run that waits on a
// slow input shows where it is; into a file the lines are all there at the end.

#ifndef _WIN32
// Reads what the terminal shows until `wanted` appears or `seconds` pass.
std::string readTerminalUntil(int terminal, const std::string& wanted, double seconds) {
    std::string seen;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (seen.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd ready{terminal, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        char chunk[256];
        const ssize_t got = read(terminal, chunk, sizeof chunk);
        if (got <= 0) break;
        seen.append(chunk, static_cast<std::size_t>(got));
    }
    return seen;
}
#endif

TEST(TerminalOutput, EachLineAppearsWhileTheRunWaitsOnASlowReader) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a pseudo-terminal and a named pipe";
#else
    TempDir dir;
    fs::create_directory(dir / "out");
    const std::string slowData = patternBytes(512 * 1024, 5);  // far more than a pipe holds
    writeBytes(dir / "in.pac", buildArchive({{"a", "alpha"}, {"slow", slowData}}));
    // The entry's file is a named pipe whose reader takes nothing until told:
    // arcsplit opens it (a reader is there) and then waits to write.
    ASSERT_EQ(mkfifo((dir / "out/slow").c_str(), 0600), 0);
    const int reader = open((dir / "out/slow").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);

    // A chroot or container without /dev/pts has no pseudo-terminal to give.
    const int probe = posix_openpt(O_RDWR | O_NOCTTY);
    if (probe < 0 || grantpt(probe) != 0 || unlockpt(probe) != 0 || ptsname(probe) == nullptr ||
        access(ptsname(probe), F_OK) != 0) {
        if (probe >= 0) close(probe);
        close(reader);
        GTEST_SKIP() << "no pseudo-terminal can be opened here (is /dev/pts mounted?)";
    }
    close(probe);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        execl(ARCSPLIT_EXE, ARCSPLIT_EXE, "in.pac", "out/", static_cast<char*>(nullptr));
        _exit(127);
    }
    const std::string seen = readTerminalUntil(terminal, "Extracting: slow", 10.0);
    EXPECT_NE(seen.find("Opened file in.pac"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Extracting: a"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Extracting: slow"), std::string::npos) << seen;
    // Let it go on: everything written into the pipe is taken (for at most
    // 30 seconds, so that a fault shows as a failure, not a hang).
    std::string received;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        pollfd ready{reader, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        char chunk[65536];
        const ssize_t got = read(reader, chunk, sizeof chunk);
        if (got == 0) break;  // the writer is done
        if (got > 0) received.append(chunk, static_cast<std::size_t>(got));
    }
    close(reader);
    readTerminalUntil(terminal, "never printed", 1.0);
    int status = 0;
    pid_t ended = 0;
    for (int wait = 0; wait < 300 && (ended = waitpid(pid, &status, WNOHANG)) == 0; ++wait) {
        readTerminalUntil(terminal, "never printed", 0.1);
        poll(nullptr, 0, 100);  // the terminal may have nothing more to wait on
    }
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "arcsplit did not end";
    }
    close(terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(received == slowData) << "the pipe received " << received.size() << " bytes";
#endif
}

// ---------------------------------------------------------------------------
// Memory exhausted: one error line and exit status 255, not an abort.

TEST(OutOfMemory, ALargeListEndsInOneErrorLine) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a memory limit for one process";
#else
    if (builtWithSanitizers()) GTEST_SKIP() << "the sanitizers reserve more than the limit";
    TempDir dir;
    fs::create_directory(dir / "in");
    {
        std::ofstream list(dir / "in/FileList.txt", std::ios::binary);
        const std::string record(1 << 20, 'n');
        for (int i = 0; i < 160; ++i) list << record << " 1 2 3\n";  // 160 MiB
    }
    const RunResult r =
        run("/bin/sh",
            {"-c", "ulimit -v 120000 && exec \"$0\" in/ FileList.txt out.pac", ARCMERGE_EXE},
            dir.path());
    EXPECT_EQ(r.out, "ERROR: Out of memory: the run stopped here\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_FALSE(exists(dir / "out.pac"));
#endif
}

}  // namespace
