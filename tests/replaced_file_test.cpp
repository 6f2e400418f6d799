// What a run leaves of a file it replaces, on every way it can replace one:
// by a rename (owner, group, mode and extended attributes kept), by a copy
// over the old file (another user's file, a sticky folder, a file mounted
// on its path, hard links; a full disk reserved for first, a failed copy
// that keeps the whole new file), in place (a folder where no file may be
// made, a path through /proc/self/fd), a read-only file, the file size
// limit, a process without /dev/null, and a symbolic link at an entry's own
// path. Real processes throughout; the cases that need other users, mounts
// or a small disk of their own run as root (CI does) and skip otherwise.
#include <gtest/gtest.h>

#if defined(__linux__)

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

const std::string kArcsplit = toolPath(ARCSPLIT_EXE);
const std::string kArcmerge = toolPath(ARCMERGE_EXE);

struct stat statOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// The names in `folder` that are new files of a run, left behind.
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

// A shell command line run in `cwd`; "$0" is the tool.
RunResult shell(const std::string& tool, const std::string& command, const std::string& cwd,
                const Environment& env = {}) {
    return run("/bin/sh", {"-c", command, tool}, cwd, env);
}

// One tool's work in a scratch folder: arcmerge packs in/ into `output`
// (o.pac unless the case moves it), arcsplit unpacks x.pac into out/ and
// writes out/FileList.txt. `fresh` is what the replaced file holds after a
// complete run.
struct Work {
    std::string tool;
    std::vector<std::string> args;
    std::string output;  // the file replaced, relative to the scratch folder
    std::string fresh;
    std::string failure;  // the error line when the output cannot be replaced
    std::string lines;    // standard output of a complete run
};

// `folder`: where the output lies (ends with "/", or is empty).
Work merging(const TempDir& dir, const std::string& folder, std::size_t bytes = 3000) {
    fs::create_directories(dir / "in");
    const std::string data = patternBytes(bytes, 5);
    writeBytes(dir / "in/a", data);
    writeBytes(dir / "in/FileList.txt", "a 1 2 3\n");
    Work work;
    work.tool = kArcmerge;
    work.output = folder + "o.pac";
    work.args = {"in/", "FileList.txt", work.output};
    work.fresh = buildArchive({{"a", data, 1, 2, 3}});
    work.lines = "Opened file in/FileList.txt\nAdding file a to archive\n";
    work.failure = work.lines + "ERROR: Could not open archive file '" + work.output + "'\n";
    return work;
}

// `names`: entries without data, so that the list can be made long.
Work splitting(const TempDir& dir, const std::string& folder, int names = 0) {
    fs::create_directories(dir / folder);
    std::vector<FixtureEntry> entries = {{"a", "alpha", 4, 5, 6}};
    std::string list = "a 4 5 6\n";
    for (int i = 0; i < names; ++i) {
        FixtureEntry absent{"n" + std::to_string(100000 + i) + std::string(180, 'x'), "", 1, 2, 3};
        absent.absent = true;
        entries.push_back(absent);
        list += absent.name + " 1 2 3\n";
    }
    writeBytes(dir / "x.pac", buildArchive(entries));
    Work work;
    work.tool = kArcsplit;
    work.output = folder + "FileList.txt";
    work.args = {"x.pac", folder};
    work.fresh = list;
    work.lines = "Opened file x.pac\nExtracting: a\n";
    work.failure = work.lines + "ERROR: Could not save file list '" + work.output + "'\n";
    return work;
}

// ------------------------------------------------------ what is kept

// Root replaces a file of another user's: the new file is that user's, in
// that group, with the old mode and the extended attributes (a user
// attribute and a POSIX ACL naming a user), and it is a new file (renamed
// into place).
TEST(ReplacedFile, KeepsOwnerGroupModeAndExtendedAttributes) {
    if (!runningAsRoot()) GTEST_SKIP() << "giving a file to another user needs root";
    // A POSIX ACL as the kernel stores it: version 2, then (tag, permissions,
    // id): the owner rw, the user 1 r, the group r, the mask r, others none.
    const std::string acl = le32(2) + std::string("\x01\x00\x06\x00", 4) + le32(UINT32_MAX) +
                            std::string("\x02\x00\x04\x00", 4) + le32(1) +
                            std::string("\x04\x00\x04\x00", 4) + le32(UINT32_MAX) +
                            std::string("\x10\x00\x04\x00", 4) + le32(UINT32_MAX) +
                            std::string("\x20\x00\x00\x00", 4) + le32(UINT32_MAX);
    for (bool split : {false, true}) {
        SCOPED_TRACE(split ? "arcsplit's list" : "arcmerge's archive");
        TempDir dir;
        const Work work = split ? splitting(dir, "out/") : merging(dir, "");
        const std::string output = dir / work.output;
        writeBytes(output, "the old file");
        ASSERT_EQ(::chown(output.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(output.c_str(), 0640), 0);
        const bool attributes =
            ::setxattr(output.c_str(), "user.origin", "kept", 4, 0) == 0 &&
            ::setxattr(output.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
        const ino_t before = statOf(output).st_ino;

        const RunResult r = run(work.tool, work.args, dir.path());
        EXPECT_EQ(r.out, work.lines);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(readBytes(output) == work.fresh);
        const struct stat after = statOf(output);
        EXPECT_EQ(after.st_uid, 65534u);
        EXPECT_EQ(after.st_gid, 65534u);
        EXPECT_EQ(after.st_mode & 07777, 0640u);
        EXPECT_NE(after.st_ino, before) << "replaced by a rename";
        if (attributes) {
            char value[256] = {};
            EXPECT_EQ(::getxattr(output.c_str(), "user.origin", value, sizeof value), 4);
            EXPECT_EQ(std::string(value, 4), "kept");
            std::string got(256, '\0');
            const ssize_t size =
                ::getxattr(output.c_str(), "system.posix_acl_access", &got[0], got.size());
            ASSERT_GT(size, 0);
            EXPECT_EQ(got.substr(0, static_cast<std::size_t>(size)), acl);
        }
        EXPECT_EQ(leftovers(fs::path(output).parent_path().string()), std::vector<std::string>{});
    }
}

// An unprivileged run that may write another user's file, in a folder where
// it may make files, but may not give a new file that owner: a sticky
// folder (the rename is refused too) and a folder of its own. The new bytes
// are written over the old file, which keeps its owner and stays the same
// file; nothing is left beside it.
TEST(ReplacedFile, AnotherUsersFileIsWrittenOverAndKeepsItsOwner) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root to set up another user's file";
    struct Case {
        const char* label;
        mode_t folderMode;
        bool folderOwnedByTheUser;
    };
    for (const Case& c : {Case{"sticky folder", 01777, false}, Case{"the user's folder", 0755, true}}) {
        for (bool split : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (split ? ", arcsplit's list" : ", arcmerge's archive"));
            TempDir dir;
            ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
            fs::create_directory(dir / "place");
            const Work work = split ? splitting(dir, "place/") : merging(dir, "place/");
            const std::string output = dir / work.output;
            writeBytes(output, std::string(5000, 'o'));  // longer than the new file
            ASSERT_EQ(::chmod(output.c_str(), 0666), 0);
            ASSERT_EQ(::chmod((dir / "place").c_str(), c.folderMode), 0);
            if (c.folderOwnedByTheUser) {
                ASSERT_EQ(::chown((dir / "place").c_str(), unprivilegedUser(), unprivilegedGroup()), 0);
            }
            const ino_t before = statOf(output).st_ino;

            const RunResult r = runUnprivileged(work.tool, work.args, dir.path());
            EXPECT_EQ(r.out, work.lines);
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_TRUE(readBytes(output) == work.fresh);
            const struct stat after = statOf(output);
            EXPECT_EQ(after.st_uid, 0u);
            EXPECT_EQ(after.st_gid, 0u);
            EXPECT_EQ(after.st_mode & 07777, 0666u);
            EXPECT_EQ(after.st_ino, before);
            EXPECT_EQ(leftovers(dir / "place"), std::vector<std::string>{});
        }
    }
}

// A file mounted on the output's path (a bind mount): the rename is refused
// (EBUSY) where a shell could write the file, so the new bytes are written
// over it. The mount lives in a mount namespace of the run's own.
TEST(ReplacedFile, AFileMountedOnTheOutputsPathIsWrittenOver) {
    if (!runningAsRoot()) GTEST_SKIP() << "mounting needs root";
    for (bool split : {false, true}) {
        SCOPED_TRACE(split ? "arcsplit's list" : "arcmerge's archive");
        TempDir dir;
        const Work work = split ? splitting(dir, "out/") : merging(dir, "");
        writeBytes(dir / work.output, "covered by the mount");
        writeBytes(dir / "mounted", "the old file, mounted on the output's path");
        std::string command = "unshare -m --propagation private sh -c "
                              "'mount --bind mounted \"$1\" && shift && exec \"$0\" \"$@\"' \"$0\" " +
                              work.output;
        for (const std::string& arg : work.args) command += " '" + arg + "'";
        const RunResult r = shell(work.tool, command, dir.path());
        if (r.out.empty() && r.exitCode != 0) GTEST_SKIP() << "cannot bind mount: " << r.err;
        EXPECT_EQ(r.out, work.lines);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(readBytes(dir / "mounted") == work.fresh);
        EXPECT_EQ(readBytes(dir / work.output), "covered by the mount");
        EXPECT_EQ(leftovers(fs::path(dir / work.output).parent_path().string()),
                  std::vector<std::string>{});
    }
}

// A file mounted on the output's path whose copy fails part way (a write
// fault in the old file): the whole new file is kept beside it, and it is
// private (0600), not the old file's mode, which it only gets once it takes
// the old one's place.
TEST(ReplacedFile, ANewFileKeptAfterARefusedRenameIsPrivate) {
    if (!runningAsRoot()) GTEST_SKIP() << "mounting needs root";
#ifndef ARCTOOLS_FAULT_SHIM
    GTEST_SKIP() << "the fault library is built for Linux only";
#else
    TempDir dir;
    const Work work = merging(dir, "", 100000);
    writeBytes(dir / "o.pac", "covered by the mount");
    writeBytes(dir / "mounted", std::string(50000, 'o'));
    ASSERT_EQ(::chmod((dir / "mounted").c_str(), 0644), 0);
    Environment shim = preloading(ARCTOOLS_FAULT_SHIM);
    shim.insert(shim.end(), {{"FAULT_SHIM_PATH", "*/o.pac"},
                             {"FAULT_SHIM_SIDE", "write"},
                             {"FAULT_SHIM_MODE", "fail"},
                             {"FAULT_SHIM_FROM", "20000"}});
    const RunResult r =
        shell(kArcmerge,
              "unshare -m --propagation private sh -c 'mount --bind mounted o.pac && exec \"$0\" "
              "in/ FileList.txt o.pac' \"$0\"",
              dir.path(), shim);
    if (r.out.empty() && r.exitCode != 0) GTEST_SKIP() << "cannot bind mount: " << r.err;
    EXPECT_EQ(r.exitCode, 255);
    const std::vector<std::string> kept = leftovers(dir.path());
    ASSERT_EQ(kept.size(), 1u) << r.out;
    EXPECT_EQ(r.out, work.failure.substr(0, work.failure.size() - 1) + ": the new archive is kept as '" +
                         kept[0] + "'\n");
    EXPECT_TRUE(readBytes(dir / kept[0]) == work.fresh);
    EXPECT_EQ(statOf(dir / kept[0]).st_mode & 07777, 0600u);
#endif
}

// A rename the system refuses (EBUSY, as for a file mounted on the path),
// held while another file is put under the output's name: the copy that
// follows goes into the file checked when the run started (now moved away),
// never into the file swapped in, which stays as it was. Both tools.
TEST(ReplacedFile, ACopyAfterARefusedRenameGoesIntoTheFileChecked) {
#ifndef ARCTOOLS_FAULT_SHIM
    GTEST_SKIP() << "the fault library is built for Linux only";
#else
    for (bool split : {false, true}) {
        SCOPED_TRACE(split ? "arcsplit's list" : "arcmerge's archive");
        TempDir dir;
        TempDir scratch;  // the hold, apart from the folders checked
        const Work work = split ? splitting(dir, "out/") : merging(dir, "");
        const std::string old = "the previous output";
        writeBytes(dir / work.output, old);
        writeBytes(dir / "other", "another file");
        const std::string name = fs::path(work.output).filename().string();
        const std::string hold = scratch / "hold";
        Environment shim = preloading(ARCTOOLS_FAULT_SHIM);
        shim.insert(shim.end(), {{"FAULT_SHIM_PATH", "*/" + name + (split ? ".arcsplit-*" : ".arcmerge-*")},
                                 {"FAULT_SHIM_CALLS", "rename"},
                                 {"FAULT_SHIM_CALLS_ERROR", "EBUSY"},
                                 {"FAULT_SHIM_HOLD", hold},
                                 {"FAULT_SHIM_REPORT", scratch / "report"}});
        // While the refused rename waits, the output is moved away and
        // another file takes its name; then the run goes on.
        std::string command = "(while [ ! -e '" + hold + ".waiting' ]; do sleep 0.01; done; mv '" +
                              work.output + "' moved-away && mv other '" + work.output +
                              "'; touch '" + hold + "') & exec \"$0\"";
        for (const std::string& arg : work.args) command += " '" + arg + "'";
        const RunResult r = shell(work.tool, command, dir.path(), shim);
        // Each program the shell runs reports too: one of them changed a call.
        EXPECT_NE(("\n" + readBytes(scratch / "report")).find("\n1\n"), std::string::npos)
            << "the rename was not refused";
        EXPECT_EQ(r.out, work.lines);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(readBytes(dir / "moved-away") == work.fresh);
        EXPECT_EQ(readBytes(dir / work.output), "another file");
        EXPECT_EQ(leftovers(fs::path(dir / work.output).parent_path().string()),
                  std::vector<std::string>{});
    }
#endif
}

// An append-only folder (chattr +a): names may be made in it but never
// removed or renamed, so an output there is written in place from the
// start, and nothing is left beside it; a new output is made at its own
// name.
TEST(ReplacedFile, AnAppendOnlyFolderIsWrittenInPlace) {
    if (!runningAsRoot()) GTEST_SKIP() << "chattr +a needs root";
    for (bool split : {false, true}) {
        for (bool existing : {true, false}) {
            SCOPED_TRACE(std::string(split ? "arcsplit's list" : "arcmerge's archive") +
                         (existing ? ", over an old one" : ", new"));
            TempDir dir;
            const Work work = split ? splitting(dir, "ao/") : merging(dir, "ao/");
            fs::create_directories(dir / "ao");
            if (existing) writeBytes(dir / work.output, std::string(7000, 'o'));
            const RunResult made = run("/usr/bin/chattr", {"+a", dir / "ao"});
            if (made.exitCode != 0) GTEST_SKIP() << "no chattr +a here: " << made.err;
            struct Unmark {
                std::string folder;
                ~Unmark() { run("/usr/bin/chattr", {"-a", folder}); }
            } unmark{dir / "ao"};

            const RunResult r = run(work.tool, work.args, dir.path());
            EXPECT_EQ(r.out, work.lines);
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_TRUE(readBytes(dir / work.output) == work.fresh);
            EXPECT_EQ(leftovers(dir / "ao"), std::vector<std::string>{});
        }
    }
}

// --------------------------------------------------- copied over the old file

// Fills the disk mounted at `folder` so that `keep` bytes stay free.
void fillUpTo(const SmallDisk& disk, const std::string& folder, uint64_t keep) {
    ASSERT_GT(disk.freeBytes(), keep);
    writeBytes(folder + "/filler", std::string(disk.freeBytes() - keep, 'f'));
}

// The room that a run may leave taken on a disk, at most: what the file
// system's own records may differ by.
constexpr uint64_t kRoomDrift = 64u << 10;

// A hard-linked output on a disk with room for the new file but not for
// the old file to grow to its length: the room is reserved before the
// first byte of the old file is overwritten (on ext2, which reserves
// nothing ahead, the free room is checked instead), so the run fails with
// both names still reaching the old bytes, the new file is removed, and the
// disk has its room back (ext4 keeps what a failed reservation took until
// the file is cut).
TEST(ReplacedFile, AFullDiskStopsACopyOverBeforeTheOldFileChanges) {
    for (const char* type : {"tmpfs", "ext2", "ext4"}) {
        for (bool split : {false, true}) {
            SCOPED_TRACE(std::string(type) + (split ? ", arcsplit's list" : ", arcmerge's archive"));
            TempDir dir;
            fs::create_directory(dir / "disk");
            // The new file takes 6 MiB (arcmerge) or about 4.4 MiB (the list);
            // the old one 2 MiB; about 1.5 MiB stays free once the new one is
            // written, less than the old one must grow.
            const Work work = split ? splitting(dir, "disk/", 23000) : merging(dir, "disk/", 6u << 20);
            SmallDisk disk(dir / "disk", 32u << 10, type);
            if (!disk.mounted()) GTEST_SKIP() << disk.why();
            const std::string old = patternBytes(2u << 20, 9);
            writeBytes(dir / work.output, old);
            fs::create_hard_link(dir / work.output, dir / "disk/other-name");
            fillUpTo(disk, dir / "disk", work.fresh.size() + (1536u << 10));
            const uint64_t before = disk.freeBytes();

            const RunResult r = run(work.tool, work.args, dir.path());
            EXPECT_EQ(r.out, work.failure);
            EXPECT_EQ(r.exitCode, 255);
            EXPECT_TRUE(readBytes(dir / work.output) == old);
            EXPECT_TRUE(readBytes(dir / "disk/other-name") == old);
            EXPECT_EQ(leftovers(dir / "disk"), std::vector<std::string>{});
            EXPECT_GE(disk.freeBytes() + kRoomDrift, before) << "room kept by the old file";
        }
    }
}

// A copy over a hard-linked output that fails part way (a write fault in
// the old file): the old file is no longer whole, so the whole new file is
// kept beside it, private, and the error line names it.
TEST(ReplacedFile, AFailedCopyOverKeepsTheWholeNewFileAndNamesIt) {
#ifndef ARCTOOLS_FAULT_SHIM
    GTEST_SKIP() << "the fault library is built for Linux only";
#else
    for (bool split : {false, true}) {
        SCOPED_TRACE(split ? "arcsplit's list" : "arcmerge's archive");
        TempDir dir;
        const Work work = split ? splitting(dir, "out/", 200) : merging(dir, "", 100000);
        writeBytes(dir / work.output, std::string(50000, 'o'));
        fs::create_hard_link(dir / work.output, dir / "other-name");
        Environment shim = preloading(ARCTOOLS_FAULT_SHIM);
        shim.insert(shim.end(),
                    {{"FAULT_SHIM_PATH", "*/" + fs::path(work.output).filename().string()},
                     {"FAULT_SHIM_SIDE", "write"},
                     {"FAULT_SHIM_MODE", "fail"},
                     {"FAULT_SHIM_FROM", "20000"}});

        const RunResult r = run(work.tool, work.args, dir.path(), shim);
        EXPECT_EQ(r.exitCode, 255);
        const std::string folder = fs::path(dir / work.output).parent_path().string();
        const std::vector<std::string> kept = leftovers(folder);
        ASSERT_EQ(kept.size(), 1u) << r.out;
        const std::string keptPath = (fs::path(work.output).parent_path() / kept[0]).generic_string();
        const std::string what = split ? "list" : "archive";
        EXPECT_EQ(r.out, work.failure.substr(0, work.failure.size() - 1) + ": the new " + what +
                             " is kept as '" + keptPath + "'\n");
        EXPECT_TRUE(std::regex_match(kept[0], std::regex(split ? R"(FileList\.txt\.arcsplit-\w{6})"
                                                               : R"(o\.pac\.arcmerge-\w{6})")));
        EXPECT_TRUE(readBytes(dir / keptPath) == work.fresh);
        EXPECT_EQ(statOf(dir / keptPath).st_mode & 077, 0u) << "the kept file is private";
    }
#endif
}

// Each call that can fail between the last byte written and the new file in
// its place, made to fail once (EIO) on the file it concerns, gives what the
// manual page says of that road: before the old file is touched (a close
// that reports a deferred write error, a cut, a rename, the sync before a
// copy over it), the old file stays as it was and the new one goes; once the
// copy over it has begun (the old file's cut, sync or close after the copy)
// or is done (the new file cannot be removed), the whole new file is kept
// beside it and named. An entry's file whose close fails is an entry not saved.
TEST(ReplacedFile, EachFailingCallGivesWhatTheManualSays) {
#ifndef ARCTOOLS_FAULT_SHIM
    GTEST_SKIP() << "the fault library is built for Linux only";
#else
    enum class Kept { old, newBeside };
    struct Case {
        const char* call;
        bool copyOver;       // the output has another hard link
        bool onTheOldFile;   // the call fails on the old file, not the new one
        Kept kept;
    };
    const Case cases[] = {
        {"close", false, false, Kept::old},    {"ftruncate", false, false, Kept::old},
        {"rename", false, false, Kept::old},   {"close", true, true, Kept::newBeside},
        {"fsync", true, false, Kept::old},     {"ftruncate", true, true, Kept::newBeside},
        {"fsync", true, true, Kept::newBeside}, {"unlink", true, false, Kept::newBeside},
    };
    for (const Case& c : cases) {
        for (bool split : {false, true}) {
            SCOPED_TRACE(std::string(c.call) + (c.copyOver ? ", copied over" : ", renamed") +
                         (c.onTheOldFile ? ", on the old file" : "") +
                         (split ? ", arcsplit's list" : ", arcmerge's archive"));
            TempDir dir;
            const Work work = split ? splitting(dir, "out/", 50) : merging(dir, "", 20000);
            const std::string old = patternBytes(30000, 8);
            writeBytes(dir / work.output, old);
            if (c.copyOver) fs::create_hard_link(dir / work.output, dir / "other-name");
            const std::string name = fs::path(work.output).filename().string();
            Environment shim = preloading(ARCTOOLS_FAULT_SHIM);
            const std::string fileName =
                c.onTheOldFile ? name : name + (split ? ".arcsplit-*" : ".arcmerge-*");
            shim.insert(shim.end(), {{"FAULT_SHIM_PATH", "*/" + fileName},
                                     {"FAULT_SHIM_CALLS", c.call},
                                     {"FAULT_SHIM_REPORT", dir / "report"}});
            // The old file is opened (and closed) more than once.
            if (c.onTheOldFile) shim.push_back({"FAULT_SHIM_ALWAYS", "1"});

            const RunResult r = run(work.tool, work.args, dir.path(), shim);
            EXPECT_NE(readBytes(dir / "report"), "0\n") << "the call did not fail";
            EXPECT_EQ(r.exitCode, 255);
            const std::string folder = fs::path(dir / work.output).parent_path().string();
            if (c.kept == Kept::old) {
                EXPECT_EQ(r.out, work.failure);
                EXPECT_TRUE(readBytes(dir / work.output) == old);
                EXPECT_EQ(leftovers(folder), std::vector<std::string>{});
            } else {
                const std::vector<std::string> kept = leftovers(folder);
                ASSERT_EQ(kept.size(), 1u) << r.out;
                const std::string keptPath =
                    (fs::path(work.output).parent_path() / kept[0]).generic_string();
                EXPECT_EQ(r.out, work.failure.substr(0, work.failure.size() - 1) + ": the new " +
                                     (split ? "list" : "archive") + " is kept as '" + keptPath +
                                     "'\n");
                EXPECT_TRUE(readBytes(dir / keptPath) == work.fresh);
                EXPECT_EQ(statOf(dir / keptPath).st_mode & 077, 0u) << "the kept file is private";
            }
            if (c.copyOver) {
                EXPECT_EQ(statOf(dir / work.output).st_ino, statOf(dir / "other-name").st_ino);
            }
        }
    }
#endif
}

// An entry's file whose close fails (a deferred write error) is an entry
// that was not saved: its error line, and -1.
TEST(EntryFiles, AFailedCloseIsAnEntryNotSaved) {
#ifndef ARCTOOLS_FAULT_SHIM
    GTEST_SKIP() << "the fault library is built for Linux only";
#else
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        TempDir dir;
        fs::create_directory(dir / "out");
        writeBytes(dir / "x.pac", buildArchive({{"a", "alpha", 1, 2, 3}, {"b", "beta", 4, 5, 6}}));
        Environment env = preloading(ARCTOOLS_FAULT_SHIM);
        env.insert(env.end(), {{"FAULT_SHIM_PATH", "*/out/a"},
                               {"FAULT_SHIM_CALLS", "close"},
                               {"FAULT_SHIM_REPORT", dir / "report"},
                               {"ARCTOOLS_THREADS", threads}});
        const RunResult r = run(kArcsplit, {"x.pac", "out/"}, dir.path(), env);
        EXPECT_EQ(readBytes(dir / "report"), "1\n");
        EXPECT_EQ(r.out, "Opened file x.pac\nExtracting: a\nERROR: Could not save file 'out/a'\n"
                         "Extracting: b\n");
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_EQ(readBytes(dir / "out/b"), "beta");
        EXPECT_EQ(readBytes(dir / "out/FileList.txt"), "a 1 2 3\nb 4 5 6\n");
    }
#endif
}

// Memory that runs out on a thread other than the deciding one (a worker,
// or a helper of arcmerge's reading inputs ahead) ends the run as it does on
// one thread: the error line, -1, the old output as it was and no new file
// beside it. arcsplit's workers allocate only the buffer of a copy that the
// kernel refuses to make.
TEST(OutOfMemory, OnAnotherThreadTheRunEndsWithItsErrorLine) {
#ifndef ARCTOOLS_FAULT_SHIM
    GTEST_SKIP() << "the fault library is built for Linux only";
#else
    for (bool split : {false, true}) {
        for (const char* threads : {"2", "8"}) {
            SCOPED_TRACE(std::string(split ? "arcsplit, " : "arcmerge, ") + threads + " threads");
            TempDir dir;
            fs::create_directory(dir / "in");
            std::vector<FixtureEntry> entries;
            std::string list;
            for (int i = 0; i < 40; ++i) {
                const std::string name = "f" + std::to_string(i);
                entries.push_back({name, patternBytes(300000 + 97 * i, i), 1, 2, 3});
                writeBytes(dir / ("in/" + name), entries.back().data);
                list += name + " 1 2 3\n";
            }
            writeBytes(dir / "in/FileList.txt", list);
            writeBytes(dir / "x.pac", buildArchive(entries));
            fs::create_directory(dir / "out");
            const std::string output = split ? "out/FileList.txt" : "o.pac";
            writeBytes(dir / output, "the old output");
            Environment env = preloading(ARCTOOLS_FAULT_SHIM);
            env.insert(env.end(), {{"FAULT_SHIM_NEW_FAIL_AFTER", "0"},
                                   {"FAULT_SHIM_PATH", "*/x.pac"},
                                   {"FAULT_SHIM_MODE", "none"},
                                   {"FAULT_SHIM_NOCOPY", "EXDEV"},
                                   {"ARCTOOLS_THREADS", threads},
                                   {"FAULT_SHIM_REPORT", dir / "report"}});
            const RunResult r =
                split ? run(kArcsplit, {"x.pac", "out/"}, dir.path(), env)
                      : run(kArcmerge, {"in/", "FileList.txt", "o.pac"}, dir.path(), env);
            if (readBytes(dir / "report") == "0\n") {
                // A sanitizer's allocator took them all.
                std::cout << "no allocation reached the fault library: case skipped\n";
                continue;
            }
            const std::string last = "ERROR: Out of memory: the run stopped here\n";
            EXPECT_EQ(r.out.size() < last.size() ? r.out : r.out.substr(r.out.size() - last.size()),
                      last);
            EXPECT_EQ(r.exitCode, 255) << r.err;
            EXPECT_EQ(readBytes(dir / output), "the old output");
            EXPECT_EQ(leftovers(fs::path(dir / output).parent_path().string()),
                      std::vector<std::string>{});
        }
    }
#endif
}

// ------------------------------------------------- paths near the limit

// A relative folder path of exactly `length` bytes (ending in "/"), made in
// `dir` one level at a time: each name at most 255 bytes.
std::string deepFolder(const TempDir& dir, std::size_t length) {
    std::string folder;
    while (folder.size() < length) {
        const std::size_t left = length - folder.size();
        const std::size_t name = std::min<std::size_t>(255, left - 1);
        folder += std::string(name, static_cast<char>('a' + folder.size() % 26)) + "/";
    }
    EXPECT_EQ(run("/bin/mkdir", {"-p", folder}, dir.path()).exitCode, 0);
    return folder;
}

// Outputs whose own paths fit the system's limit (4095 bytes) are written,
// however little room is left for the new file's longer name: it is made,
// renamed and removed by name in its folder. arclist's verdict says so too.
TEST(PathLength, AnOutputWhosePathFitsIsWrittenAsCatWouldWriteIt) {
    TempDir dir;
    const std::string folder = deepFolder(dir, 4075);
    writeBytes(dir / "x.pac", buildArchive({{"a", "alpha", 1, 2, 3}}));
    const RunResult listed = runArclist({"x.pac", folder}, dir.path());
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_NE(listed.out.find("byte for byte"), std::string::npos) << listed.out;

    const RunResult split = run(kArcsplit, {"x.pac", folder}, dir.path());
    EXPECT_EQ(split.out, "Opened file x.pac\nExtracting: a\n");
    EXPECT_EQ(split.exitCode, 0);
    // Read back as cat reads them: by their relative paths.
    EXPECT_EQ(run("/bin/cat", {folder + "FileList.txt"}, dir.path()).out, "a 1 2 3\n");
    EXPECT_EQ(run("/bin/cat", {folder + "a"}, dir.path()).out, "alpha");

    fs::create_directory(dir / "in");
    writeBytes(dir / "in/a", "alpha");
    writeBytes(dir / "in/FileList.txt", "a 1 2 3\n");
    const std::string output = folder + "ab.pac";  // 4081 bytes
    for (int round = 0; round < 2; ++round) {  // made, then replaced
        const RunResult merged = run(kArcmerge, {"in/", "FileList.txt", output}, dir.path());
        EXPECT_EQ(merged.exitCode, 0) << merged.out;
        EXPECT_TRUE(run("/bin/cat", {output}, dir.path()).out ==
                    buildArchive({{"a", "alpha", 1, 2, 3}}));
    }
}

// A folder whose entries' paths fit, but whose list's path does not (4084
// bytes and the list's 12): arcsplit makes the list by its name in the
// folder, arcmerge cannot open it by its path, and arclist says so.
TEST(PathLength, AListWhosePathDoesNotFitIsNoRepack) {
    TempDir dir;
    const std::string folder = deepFolder(dir, 4084);
    writeBytes(dir / "x.pac", buildArchive({{"a", "alpha", 1, 2, 3}}));
    const RunResult listed = runArclist({"x.pac", folder}, dir.path());
    EXPECT_EQ(listed.exitCode, 1) << listed.out;
    EXPECT_NE(listed.out.find("NOTE: the file list's path '" + folder +
                              "FileList.txt' is longer than the system allows: arcmerge cannot "
                              "open it\n"),
              std::string::npos)
        << listed.out;
    EXPECT_EQ(run(kArcsplit, {"x.pac", folder}, dir.path()).exitCode, 0);
    const RunResult merged = run(kArcmerge, {folder, "FileList.txt", "o.pac"}, dir.path());
    EXPECT_EQ(merged.out, "ERROR: Could not open list file '" + folder + "FileList.txt'\n");
    EXPECT_EQ(merged.exitCode, 255);
}

// ------------------------------------------------------------ in place

// A folder where no new file may be made, on a disk too small for the new
// file: the room is reserved before the old file is touched (checked, on
// ext2), so it stays whole, and the disk has its room back. The run is
// unprivileged, in a folder it may not write, over files it may write.
TEST(ReplacedFile, WrittenInPlaceOnAFullDiskTheOldFileStaysWhole) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root to mount a small disk";
    for (const char* type : {"tmpfs", "ext2", "ext4"}) {
        for (bool split : {false, true}) {
            SCOPED_TRACE(std::string(type) + (split ? ", arcsplit's list" : ", arcmerge's archive"));
            TempDir dir;
            ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
            fs::create_directory(dir / "locked");
            SmallDisk disk(dir / "locked", 8u << 10, type);
            if (!disk.mounted()) GTEST_SKIP() << disk.why();
            const Work work =
                split ? splitting(dir, "locked/", 12000) : merging(dir, "locked/", 2u << 20);
            const std::string old = patternBytes(300000, 4);
            writeBytes(dir / work.output, old);
            ASSERT_EQ(::chown((dir / work.output).c_str(), unprivilegedUser(), unprivilegedGroup()),
                      0);
            if (split) {  // the entry's file may be written too
                writeBytes(dir / "locked/a", "old a");
                ASSERT_EQ(::chown((dir / "locked/a").c_str(), unprivilegedUser(), unprivilegedGroup()),
                          0);
            }
            fillUpTo(disk, dir / "locked", 700u << 10);
            ASSERT_EQ(::chmod((dir / "locked").c_str(), 0755), 0);
            const uint64_t before = disk.freeBytes();

            const RunResult r = runUnprivileged(work.tool, work.args, dir.path());
            // arcmerge takes the room before the first entry; arcsplit holds
            // the list until the end.
            EXPECT_EQ(r.out, split ? work.failure
                                   : "Opened file in/FileList.txt\nERROR: Could not open archive "
                                     "file '" + work.output + "'\n");
            EXPECT_EQ(r.exitCode, 255);
            EXPECT_TRUE(readBytes(dir / work.output) == old);
            EXPECT_EQ(leftovers(dir / "locked"), std::vector<std::string>{});
            EXPECT_GE(disk.freeBytes() + kRoomDrift, before) << "room kept by the old file";
        }
    }
}

// An output named through /proc/self/fd/N of a file that was removed: the
// link's text ("... (deleted)") names no file, so the file the path reaches
// is written in place and no file of that name is made.
TEST(ReplacedFile, AnOutputNamedThroughProcSelfFdIsTheFileItReaches) {
    if (!exists("/proc/self/fd")) GTEST_SKIP() << "no /proc";
    TempDir dir;
    const Work work = merging(dir, "");
    writeBytes(dir / "gone.pac", std::string(9000, 'g'));
    const RunResult r = shell(kArcmerge,
                              "exec 3<>gone.pac && rm gone.pac && \"$0\" in/ FileList.txt "
                              "/proc/self/fd/3 && cat /proc/self/fd/3 > saved.pac",
                              dir.path());
    EXPECT_EQ(r.out, "Opened file in/FileList.txt\nAdding file a to archive\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(readBytes(dir / "saved.pac") == work.fresh);
    EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"in", "saved.pac"}));
}

// An archive written in place is checked against its inputs before its
// first byte is overwritten: one of them that is the archive itself (here
// through a hard link of the removed file that /proc/self/fd/3 reaches), or
// inputs that take it past the format's 4 GiB (sparse files, never read),
// stop the run there, with the archive as it was.
TEST(ReplacedFile, AnArchiveWrittenInPlaceIsCheckedAgainstItsInputsFirst) {
    if (!exists("/proc/self/fd")) GTEST_SKIP() << "no /proc";
    struct Case {
        const char* label;
        std::function<bool(const TempDir&)> setup;  // the inputs, and gone.pac
        std::string lines;
    };
    const uint64_t big = (uint64_t{2} << 30) + 5;
    const std::vector<Case> cases = {
        {"the archive listed as an input",
         [](const TempDir& d) {
             writeBytes(d / "in/FileList.txt", "a 1 2 3\no.pac 4 5 6\n");
             fs::create_hard_link(d / "gone.pac", d / "in/o.pac");
             return true;
         },
         "Opened file in/FileList.txt\nERROR: Refusing to write '/proc/self/fd/3' in place: "
         "the list names it as the input 'in/o.pac'\n"},
        {"inputs past 4 GiB",
         [big](const TempDir& d) {
             writeBytes(d / "in/FileList.txt", "a 1 2 3\nb 4 5 6\nc 7 8 9\n");
             std::error_code ec;
             for (const char* name : {"in/b", "in/c"}) {
                 { std::ofstream made(d / name); }
                 fs::resize_file(d / name, big, ec);
             }
             return !ec;
         },
         "Opened file in/FileList.txt\nERROR: Archive '/proc/self/fd/3' would need at least " +
             std::to_string(24 + 3 * 22 + 5 + 2 * big) +
             " bytes, more than the format's limit of 4294967295\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        fs::create_directory(dir / "in");
        writeBytes(dir / "in/a", "alpha");
        const std::string old = patternBytes(9000, 3);
        writeBytes(dir / "gone.pac", old);
        if (!c.setup(dir)) GTEST_SKIP() << "cannot make sparse files here";
        const RunResult r = shell(kArcmerge,
                                  "exec 3<>gone.pac && rm gone.pac && \"$0\" in/ FileList.txt "
                                  "/proc/self/fd/3; status=$?; cat /proc/self/fd/3 > saved.pac; "
                                  "exit $status",
                                  dir.path());
        EXPECT_EQ(r.out, c.lines);
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_TRUE(readBytes(dir / "saved.pac") == old);
    }
}

// ------------------------------------------------ what may not be replaced

// A file its user may not write (mode 0444) is not replaced by that user's
// run, as a truncating write, tar or a shell would refuse it; root replaces
// it as before.
TEST(ReplacedFile, AReadOnlyOutputIsReplacedOnlyByRoot) {
    for (bool split : {false, true}) {
        SCOPED_TRACE(split ? "arcsplit's list" : "arcmerge's archive");
        TempDir dir;
        const Work work = split ? splitting(dir, "out/") : merging(dir, "");
        const std::string folder = fs::path(dir / work.output).parent_path().string();
        writeBytes(dir / work.output, "read only");
        if (runningAsRoot()) {
            ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
            ASSERT_EQ(::chown(folder.c_str(), unprivilegedUser(), unprivilegedGroup()), 0);
            ASSERT_EQ(::chown((dir / work.output).c_str(), unprivilegedUser(), unprivilegedGroup()), 0);
        }
        ASSERT_EQ(::chmod((dir / work.output).c_str(), 0444), 0);

        const RunResult r = runUnprivileged(work.tool, work.args, dir.path());
        if (split) {
            // The list is refused at the start; the entries are written.
            EXPECT_EQ(r.out, "Opened file x.pac\nERROR: Could not save file list '" + work.output +
                                 "'\nExtracting: a\n");
            EXPECT_EQ(readBytes(folder + "/a"), "alpha");
        } else {
            // Refused before the first entry.
            EXPECT_EQ(r.out, "Opened file in/FileList.txt\nERROR: Could not open archive file '" +
                                 work.output + "'\n");
        }
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_EQ(readBytes(dir / work.output), "read only");
        EXPECT_EQ(statOf(dir / work.output).st_mode & 07777, 0444u);
        EXPECT_EQ(leftovers(folder), std::vector<std::string>{});

        if (runningAsRoot()) {
            const RunResult byRoot = run(work.tool, work.args, dir.path());
            EXPECT_EQ(byRoot.out, work.lines);
            EXPECT_EQ(byRoot.exitCode, 0);
            EXPECT_TRUE(readBytes(dir / work.output) == work.fresh);
            EXPECT_EQ(statOf(dir / work.output).st_mode & 07777, 0444u);
        }
    }
}

// The file size limit (ulimit -f) refuses a write: an error line and -1,
// the old file as it was and nothing left beside it, not a death by SIGXFSZ.
TEST(ReplacedFile, TheFileSizeLimitIsAFailedWrite) {
    TempDir dir;
    const Work merge = merging(dir, "", 1u << 20);
    writeBytes(dir / "o.pac", "the old archive");
    const RunResult merged =
        shell(kArcmerge, "ulimit -f 64 && exec \"$0\" in/ FileList.txt o.pac", dir.path());
    EXPECT_EQ(merged.out, merge.failure);
    EXPECT_EQ(merged.exitCode, 255);
    EXPECT_EQ(readBytes(dir / "o.pac"), "the old archive");

    fs::create_directory(dir / "out");
    writeBytes(dir / "out/FileList.txt", "the old list");
    writeBytes(dir / "x.pac", buildArchive({{"big", patternBytes(1u << 20, 2), 1, 2, 3},
                                            {"small", "s", 4, 5, 6}}));
    const RunResult split = shell(kArcsplit, "ulimit -f 64 && exec \"$0\" x.pac out/", dir.path());
    EXPECT_EQ(split.out, "Opened file x.pac\nExtracting: big\nERROR: Could not save file 'out/big'\n"
                         "Extracting: small\n");
    EXPECT_EQ(split.exitCode, 255);
    EXPECT_EQ(readBytes(dir / "out/small"), "s");
    EXPECT_EQ(readBytes(dir / "out/FileList.txt"), "big 1 2 3\nsmall 4 5 6\n");
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(leftovers(dir / "out"), std::vector<std::string>{});
}

// --------------------------------------------------- no null device

// A process started with its standard descriptors closed, where /dev has no
// null device (an empty /dev, or a regular file named null): the closed
// descriptors never become the archive or the list, whose bytes are exact.
TEST(StandardDescriptors, WithoutANullDeviceNoConsoleLineLandsInAFile) {
    if (!runningAsRoot()) GTEST_SKIP() << "mounting an empty /dev needs root";
    std::vector<FixtureEntry> entries = {{"a", patternBytes(5000, 1), 1, 2, 3}};
    for (int i = 0; i < 2000; ++i) entries.push_back({"e" + std::to_string(i), "e", 0, 0, 0});
    const std::string archive = buildArchive(entries);
    std::string list;
    for (const FixtureEntry& e : entries) {
        list += e.name + " " + std::to_string(e.opaque1) + " " + std::to_string(e.opaque2) + " " +
                std::to_string(e.opaque3) + "\n";
    }
    struct Case {
        const char* label;
        const char* dev;      // what /dev holds
        const char* closing;  // the redirections
    };
    for (const Case& c : {Case{"empty /dev, output closed", "", ">&-"},
                          Case{"empty /dev, all closed", "", "<&- >&- 2>&-"},
                          Case{"/dev/null a regular file", ": > /dev/null && ", ">&-"}}) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        fs::create_directories(dir / "in");
        fs::create_directories(dir / "out");
        for (const FixtureEntry& e : entries) writeBytes(dir / ("in/" + e.name), e.data);
        writeBytes(dir / "in/FileList.txt", list);
        writeBytes(dir / "x.pac", archive);
        const auto inNamespace = [&](const std::string& args) {
            return "unshare -m --propagation private sh -c 'mount -t tmpfs tmpfs /dev && " +
                   std::string(c.dev) + "exec \"$0\" " + args + " " + c.closing + "' \"$0\"";
        };
        const RunResult merged = shell(kArcmerge, inNamespace("in/ FileList.txt o.pac"), dir.path());
        if (!exists(dir / "o.pac") && merged.exitCode != 0) GTEST_SKIP() << "cannot mount: " << merged.err;
        EXPECT_EQ(merged.exitCode, 0);
        EXPECT_TRUE(readBytes(dir / "o.pac") == archive) << "console lines in the archive";
        const RunResult split = shell(kArcsplit, inNamespace("x.pac out/"), dir.path());
        EXPECT_EQ(split.exitCode, 0);
        EXPECT_TRUE(readBytes(dir / "out/FileList.txt") == list) << "console lines in the list";
        EXPECT_EQ(readBytes(dir / "out/a"), entries[0].data);
    }
}

// ------------------------------------------------ links at an entry's path

// A symbolic link at an entry's own path is replaced by the entry's file
// (the file it led to, outside the folder or not, is left alone; a dangling
// one makes nothing where it pointed); a folder link on the way is followed;
// a hard-linked entry file is written in place, so its other name sees the
// new bytes. With one thread and with several.
TEST(EntryLinks, ALinkAtAnEntrysPathIsReplacedAndOneOnTheWayFollowed) {
    for (const char* threads : {"1", "8"}) {
        SCOPED_TRACE(threads);
        TempDir dir;
        fs::create_directories(dir / "out");
        fs::create_directories(dir / "elsewhere");
        writeBytes(dir / "victim", "the victim");
        writeBytes(dir / "hard", "hard, before");
        fs::create_symlink("../victim", dir / "out/evil");
        fs::create_symlink("../nowhere", dir / "out/dangling");
        fs::create_directory_symlink("../elsewhere", dir / "out/sub");
        fs::create_hard_link(dir / "hard", dir / "out/hard");
        writeBytes(dir / "x.pac", buildArchive({{"evil", "evil data", 1, 2, 3},
                                                {"dangling", "dangling data", 1, 2, 3},
                                                {"sub/x", "through the folder link", 1, 2, 3},
                                                {"hard", "hard, after", 1, 2, 3}}));

        const RunResult r = runArcsplit({"x.pac", "out/"}, dir.path(), {{"ARCTOOLS_THREADS", threads}});
        EXPECT_EQ(r.out, "Opened file x.pac\nExtracting: evil\nExtracting: dangling\n"
                         "Extracting: sub/x\nExtracting: hard\n");
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(readBytes(dir / "victim"), "the victim");
        EXPECT_FALSE(fs::is_symlink(dir / "out/evil"));
        EXPECT_EQ(readBytes(dir / "out/evil"), "evil data");
        EXPECT_FALSE(fs::is_symlink(dir / "out/dangling"));
        EXPECT_EQ(readBytes(dir / "out/dangling"), "dangling data");
        EXPECT_FALSE(exists(dir / "nowhere"));
        EXPECT_TRUE(fs::is_symlink(dir / "out/sub"));
        EXPECT_EQ(readBytes(dir / "elsewhere/x"), "through the folder link");
        EXPECT_EQ(readBytes(dir / "hard"), "hard, after");
        EXPECT_EQ(fs::hard_link_count(dir / "hard"), 2u);
    }
}

}  // namespace

#endif  // __linux__
