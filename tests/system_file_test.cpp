// Unit tests of the file layer on real files: how files are opened for
// writing, when two paths are the same file, what can be measured and
// probed, which paths are too long, and that no open waits for the other end
// of a named pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifndef _WIN32
#include "bounded_run.h"
#endif
#include "path_text.h"
#include "system_file.h"
#include "test_support.h"

#ifdef _WIN32
#include "windows_api.h"
#include "windows_text.h"
#endif

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// openForWriting creates a missing file, and keeps an existing one's bytes
// until truncate() is called: the caller decides after checking what it is.
TEST(SystemFileOpen, ForWritingKeepsAnExistingFileUntilTruncated) {
    TempDir dir;
    SystemFile fresh;
    ASSERT_TRUE(fresh.openForWriting(dir / "new"));
    EXPECT_TRUE(fresh.created());
    EXPECT_TRUE(fresh.close());
    EXPECT_TRUE(exists(dir / "new"));
    EXPECT_EQ(readBytes(dir / "new"), "");

    writeBytes(dir / "old", "old content");
    SystemFile old;
    ASSERT_TRUE(old.openForWriting(dir / "old"));
    EXPECT_FALSE(old.created());
    EXPECT_EQ(readBytes(dir / "old"), "old content");
    FileStatus oldStatus;
    ASSERT_TRUE(old.status(oldStatus));
    ASSERT_TRUE(old.truncate(oldStatus));
    EXPECT_EQ(readBytes(dir / "old"), "");
    ASSERT_TRUE(old.writeAt(0, "new", 3));
    EXPECT_TRUE(old.close());
    EXPECT_EQ(readBytes(dir / "old"), "new");
}

// Identity tells two paths of one file from two files with equal bytes.
TEST(SystemFileStatus, IdentityIsTheFileNotThePath) {
    TempDir dir;
    writeBytes(dir / "file", "same bytes");
    writeBytes(dir / "copy", "same bytes");
    std::error_code ec;
    fs::create_hard_link(dir / "file", dir / "hard", ec);
    if (ec) GTEST_SKIP() << "no hard links here: " << ec.message();
    auto identity = [&](const std::string& name) {
        SystemFile file;
        FileStatus status;
        EXPECT_TRUE(file.openForReading(dir / name)) << name;
        EXPECT_TRUE(file.status(status)) << name;
        EXPECT_EQ(status.kind, FileKind::regular) << name;
        return status.identity;
    };
    const FileIdentity file = identity("file");
    EXPECT_TRUE(identity("hard") == file);
    EXPECT_TRUE(identity("copy") != file);
#ifndef _WIN32
    fs::create_symlink("file", dir / "symbolic");
    EXPECT_TRUE(identity("symbolic") == file);
#endif
    // A file opened for writing has the identity it has when read.
    SystemFile writer;
    FileStatus status;
    ASSERT_TRUE(writer.openForWriting(dir / "hard"));
    ASSERT_TRUE(writer.status(status));
    EXPECT_TRUE(status.identity == file);
}

// measure(): the bytes a whole-file load takes, or false where no length can
// be had.
TEST(SystemFileMeasure, RegularFilesDevicesAndFifos) {
    TempDir dir;
    writeBytes(dir / "empty", "");
    writeBytes(dir / "seven", "1234567");
    struct Case {
        std::string path;
        bool measurable;
        uint64_t length;
    };
    std::vector<Case> cases = {{dir / "empty", true, 0}, {dir / "seven", true, 7}};
#ifndef _WIN32
    cases.push_back({"/dev/null", true, 0});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        SystemFile file;
        FileStatus status;
        ASSERT_TRUE(file.openForReading(c.path));
        ASSERT_TRUE(file.status(status));
        uint64_t length = 12345;
        EXPECT_EQ(file.measure(status, length), c.measurable);
        EXPECT_EQ(length, c.length);
    }
#ifndef _WIN32
    // A FIFO has no length; a writer is there so that opening it does not wait.
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int writer = ::open(fifo.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    SystemFile file;
    FileStatus status;
    ASSERT_TRUE(file.openForReading(fifo));
    ASSERT_TRUE(file.status(status));
    EXPECT_EQ(status.kind, FileKind::pipe);
    uint64_t length = 0;
    EXPECT_FALSE(file.measure(status, length));
    EXPECT_EQ(file.error(), ESPIPE);
    ::close(writer);
#endif
}

}  // namespace

namespace {

// True when opening `path` for reading fails because no file can be there.
bool missing(const std::string& path) {
    SystemFile file;
    return !file.openForReading(path) && file.notFound();
}

}  // namespace

TEST(FileProbes, TellMissingFilesFromFilesAndFolders) {
    TempDir dir;
    writeBytes(dir / "file", "x");
    writeBytes(dir / "empty", "");
    std::filesystem::create_directory(dir / "folder");
    struct Case {
        std::string path;
        bool missing;
        bool folder;
    };
    const Case cases[] = {
        {dir / "no such file", true, false},
        {dir / "no such folder/x", true, false},
        {dir / "file", false, false},
        {dir / "empty", false, false},
        {dir / "folder", false, true},
        {dir.path(), false, true},
        // A path that runs through a regular file cannot exist, and neither
        // can a file whose name is too long for any file system to hold.
        {dir / "file/x", true, false},
        {dir / std::string(300, 'n'), true, false},
        {dir / (std::string(300, 'n') + "/x"), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(missing(c.path), c.missing);
        bool exists = false;
        FileStatus status;
        int error = 0;
        EXPECT_EQ(pathStatus(c.path, exists, status, error) && exists &&
                      status.kind == FileKind::folder,
                  c.folder);
    }
}

#ifdef _WIN32
// A name of more than 255 UTF-16 units is no name on Windows, whatever the
// file system behind the path would make of it (wine's cuts a long name of
// three-byte UTF-8 characters short, to the file of a shorter name): never
// created, never opened, and missing.
TEST(FileProbes, ANameLongerThanWindowsAllowsIsNeverOpened) {
    TempDir dir;
    std::string longest;
    for (int i = 0; i < 255; ++i) longest += "\xe4\xba\x9c";  // U+4E9C, one unit each
    SystemFile file;
    ASSERT_TRUE(file.create(dir / longest));
    EXPECT_TRUE(file.close());
    ASSERT_TRUE(file.openForReading(dir / longest));
    file.close();

    const std::string overlong = longest + "\xe4\xba\x9c";
    EXPECT_FALSE(file.create(dir / overlong));
    EXPECT_TRUE(missing(dir / overlong));
    EXPECT_TRUE(missing(dir / (overlong + "/x")));
    bool exists = true;
    FileStatus status;
    int error = 0;
    EXPECT_FALSE(pathStatus(dir / overlong, exists, status, error));
    EXPECT_FALSE(exists);
}
#endif

#ifndef _WIN32
TEST(FileProbes, AFileThatCannotBeCheckedIsNotMissing) {
    TempDir dir;
    namespace fs = std::filesystem;
    fs::create_directory(dir / "locked");
    writeBytes(dir / "locked/file", "x");
    std::error_code ec;
    fs::permissions(dir / "locked", fs::perms::none, ec);
    if (ec) GTEST_SKIP() << "cannot change permissions: " << ec.message();
    (void)fs::status(dir / "locked/file", ec);
    const bool reachable = !ec;
    fs::permissions(dir / "locked", fs::perms::owner_all, ec);
    if (reachable) GTEST_SKIP() << "permissions are not enforced for this user";

    fs::permissions(dir / "locked", fs::perms::none, ec);
    EXPECT_FALSE(missing(dir / "locked/file"));
    EXPECT_FALSE(missing(dir / "locked/absent"));  // cannot tell, so not "missing"
    fs::permissions(dir / "locked", fs::perms::owner_all, ec);
}
#endif

#ifndef _WIN32
// The length at which the system itself refuses a path, checked against the
// system: "./" repeated keeps every component short.
TEST(PathTooLong, AgreesWithTheSystemOnBothSidesOfPathMax) {
    for (std::size_t length : {4094u, 4095u, 4096u, 4097u}) {
        std::string path;
        for (std::size_t i = 0; i < (length - 1) / 2; ++i) path += "./";
        path += (length % 2 ? "x" : "xy");
        ASSERT_EQ(path.size(), length);
        std::error_code ec;
        (void)std::filesystem::status(path, ec);
        SCOPED_TRACE(length);
        EXPECT_EQ(pathTooLong(path), ec == std::errc::filename_too_long);
        EXPECT_EQ(pathTooLong(path), length >= 4096);
    }
}
#else
// Past MAX_PATH a path is opened in its "\\?\" form, up to the wide API's
// own limit.
TEST(PathTooLong, CountsTheFullPathAgainstTheWideLimit) {
    EXPECT_FALSE(pathTooLong("out/" + std::string(200, 'n')));
    EXPECT_FALSE(pathTooLong("out/" + std::string(100, 'n') + "/" + std::string(200, 'n')));
    std::string deep = "out";
    while (deep.size() < 33000) deep += "/" + std::string(200, 'd');
    EXPECT_TRUE(pathTooLong(deep));
}

TEST(PathTooLong, APathPastMaxPathIsReached) {
    TempDir dir;
    std::string path = dir.path();
    for (int i = 0; i < 3; ++i) {
        path += "/" + std::string(120, static_cast<char>('a' + i));
        std::filesystem::create_directory(path);
    }
    path += "/file";
    ASSERT_GE(path.size(), 260u);
    SystemFile file;
    ASSERT_TRUE(file.openForWriting(path));
    EXPECT_TRUE(file.created());
    EXPECT_TRUE(file.writeAt(0, "abc", 3));
    EXPECT_TRUE(file.close());
    ASSERT_TRUE(file.openForReading(path));
    char bytes[3];
    EXPECT_EQ(file.readAt(0, bytes, 3), 3u);
    file.close();
    // Removed here through the same long form: the folder's own clean-up
    // goes by the plain path, which stops at MAX_PATH.
    EXPECT_TRUE(DeleteFileW(systemPath(path).c_str()));
    for (int i = 0; i < 3; ++i) {
        path.resize(path.rfind('/'));
        EXPECT_TRUE(RemoveDirectoryW(systemPath(path).c_str())) << path;
    }
}
#endif

// Where a volume gives no usable file id (all zero bits, or all one bits as
// some network servers report for every file), files are told apart by the
// path the system resolves them to; otherwise by the volume and all 128 bits
// of the id, and the path is never asked for.
TEST(FileIdentityFromId, FallsBackToTheFinalPathWhereIdsTellNothing) {
    unsigned char zero[16] = {};
    unsigned char ones[16];
    std::fill(std::begin(ones), std::end(ones), 0xFF);
    unsigned char low[16] = {7};
    unsigned char high[16] = {7};
    high[15] = 1;  // the same lower 64 bits, another file on ReFS

    int asked = 0;
    auto path = [&asked](const char* text) {
        return [&asked, text] {
            ++asked;
            return std::string(text);
        };
    };
    EXPECT_EQ(identityFromId(1, zero, path("\\\\?\\C:\\a")), identityFromId(1, zero, path("\\\\?\\C:\\a")));
    EXPECT_NE(identityFromId(1, zero, path("\\\\?\\C:\\a")), identityFromId(1, zero, path("\\\\?\\C:\\b")));
    EXPECT_NE(identityFromId(1, ones, path("\\\\?\\C:\\a")), identityFromId(1, ones, path("\\\\?\\C:\\b")));
    EXPECT_EQ(asked, 6);
    // A path that cannot be had makes a file equal to no other.
    EXPECT_NE(identityFromId(1, zero, path("")), identityFromId(1, zero, path("\\\\?\\C:\\a")));

    asked = 0;
    EXPECT_NE(identityFromId(1, low, path("x")), identityFromId(1, high, path("x")));
    EXPECT_NE(identityFromId(1, low, path("x")), identityFromId(2, low, path("x")));
    EXPECT_EQ(identityFromId(1, high, path("x")), identityFromId(1, high, path("y")));
    EXPECT_EQ(asked, 0);
}

#ifndef _WIN32
namespace {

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

}  // namespace
#endif  // !_WIN32
