// Unit tests of the lexical path checks with which the extractor refuses
// names that would leave its output folder or overwrite the file list, and of
// the file-system probes the builder uses to tell a missing file from one it
// could not read.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "paths.h"
#include "test_support.h"

using namespace testing_support;

namespace {

struct StaysCase {
    std::string folder;
    std::string name;
    bool stays;
    std::string why;
};

void checkStays(const StaysCase* begin, const StaysCase* end) {
    for (const StaysCase* c = begin; c != end; ++c) {
        SCOPED_TRACE(std::string("folder \"") + c->folder + "\", name \"" + c->name + "\": " +
                     c->why);
        EXPECT_EQ(staysInFolder(c->folder, c->name), c->stays);
    }
}

}  // namespace

// The folder argument is a plain prefix: the folder that files land in is the
// argument up to its last separator, or the current folder when it has none.
TEST(StaysInFolder, ResolvesDotAndDotDotLexicallyAgainstTheFolderPrefix) {
    const StaysCase cases[] = {
        {"out/", "a", true, "plain name"},
        {"out/", "sub/a", true, "into a subfolder"},
        {"out/", "../a", false, "climbs out"},
        {"out/", "..", false, "the parent itself"},
        {"out/", "sub/../a", true, "climbs back into the folder"},
        {"out/", "sub/../../a", false, "climbs out through a subfolder"},
        {"out/", "a/../../out/x", true, "leaves and comes back to the same folder"},
        {"out/", "../outside/x", false, "a sibling folder"},
        {"out/", "./a", true, "dot is the folder itself"},
        {"out/", "sub/./a", true, "dot inside the name"},
        // "out/." and "out/sub/.." resolve to the output folder itself, which
        // is inside; saving a file there then fails on its own.
        {"out/", ".", true, "the folder itself"},
        {"out/", "sub/..", true, "the folder itself"},
        {"out/", "/x", true, "joined as out//x"},
        {"out", "x", true, "outx, beside out in the current folder"},
        {"out", "/x", true, "out/x, inside the current folder"},
        {"out", "/../x", true, "out/../x is x in the current folder"},
        {"out", "/../../x", false, "climbs above the current folder"},
        {"", "a", true, "current folder"},
        {"", "../x", false, "climbs above the current folder"},
        {"", "a/../../x", false, "climbs above the current folder"},
        {"", "/x", false, "absolute, outside any relative folder"},
        {"", "/", false, "the root"},
        {"./", "../x", false, "climbs above the current folder"},
        {"../out/", "x", true, "a folder above the current one"},
        {"../out/", "../out/x", true, "leaves and comes back"},
        {"../out/", "../x", false, "climbs out"},
        {"a/b/", "../x", false, "into a/, the parent"},
        {"a/b/", "../b/x", true, "back into a/b/"},
        {"a/b/", "../../x", false, "two levels up"},
        {"a/b/", "c/../../b/x", true, "back into a/b/"},
        {"a//b/", "../x", false, "doubled separators do not count as levels"},
        {"/", "x", true, "the root folder"},
        {"/", "../etc/x", true, "above the root is the root"},
        {"/", "../../x", true, "above the root is the root"},
        {"/tmp/out/", "x", true, "absolute folder"},
        {"/tmp/out/", "../x", false, "absolute folder, climbs out"},
        {"/tmp/out/", "/../../x", false, "/tmp/out//../../x is /x"},
        {"/tmp/out/", "../out/x", true, "leaves and comes back"},
    };
    checkStays(std::begin(cases), std::end(cases));
}

#ifndef _WIN32
// Only "/" separates, and only a leading one anchors a path: backslashes and
// drive letters are ordinary characters of a name.
TEST(StaysInFolder, PosixNamesWithBackslashesDriveLettersAndDoubledSlashes) {
    const StaysCase cases[] = {
        {"out/", "//x", true, "joined as out///x"},
        {"out/", "..\\x", true, "a file named ..\\x"},
        {"out/", "\\x", true, "a file named \\x"},
        {"out/", "C:x", true, "a file named C:x"},
        {"out/", "C:\\x", true, "a file named C:\\x"},
        {"out/", "\\\\server\\share\\x", true, "a file named \\\\server\\share\\x"},
        // "out\\" holds no separator, so files land in the current folder.
        {"out\\", "x", true, "out\\x in the current folder"},
        {"out\\", "../x", true, "x in a folder named out\\.."},
        {"out\\", "/../../x", false, "out\\/../../x climbs above the current folder"},
    };
    checkStays(std::begin(cases), std::end(cases));
}
#endif

#ifdef _WIN32
TEST(StaysInFolder, BothSeparatorsAndDriveAndShareNamesOnWindows) {
    const StaysCase cases[] = {
        {"out\\", "a", true, "plain name"},
        {"out\\", "..\\a", false, "climbs out with backslashes"},
        {"out/", "..\\a", false, "climbs out with a backslash"},
        {"out\\", "../a", false, "climbs out with a slash"},
        {"out\\", "sub\\..\\a", true, "climbs back into the folder"},
        {"out\\", "sub/..\\..\\a", false, "mixed separators, climbs out"},
        {"out/", "C:x", false, "drive-relative name"},
        {"out/", "C:\\x", false, "drive-absolute name"},
        {"out/", "c:/x", false, "drive-absolute name"},
        {"out/", "\\\\server\\share\\x", false, "a network share"},
        {"out/", "//server/share/x", false, "a network share"},
        {"out/", "//x", false, "a network path"},
        {"", "\\x", false, "rooted, outside any relative folder"},
        {"C:\\out\\", "x", true, "absolute folder"},
        {"C:\\out\\", "..\\x", false, "absolute folder, climbs out"},
        {"C:\\", "..\\x", true, "above the root is the root"},
    };
    checkStays(std::begin(cases), std::end(cases));
}
#endif

// "C:" is not the root of drive C but its current folder, the one that
// "C:name" lands in: ".." from there climbs out. The drive of the current
// folder is used, so that Windows's own reading of the paths counts too.
TEST(StaysInFolder, DriveRelativeFolderArgumentsStartInTheDrivesCurrentFolder) {
#ifndef _WIN32
    GTEST_SKIP() << "on Linux a drive letter and colon are ordinary characters of a name";
#else
    const std::string drive = std::filesystem::current_path().string().substr(0, 2);
    const std::string other = drive == "Q:" ? "R:" : "Q:";
    const StaysCase cases[] = {
        {drive, "x", true, "in the drive's current folder"},
        {drive, "sub\\..\\x", true, "climbs back into the folder"},
        {drive, "..\\x", false, "the parent of the drive's current folder"},
        {drive, "..\\..\\x", false, "two levels above the drive's current folder"},
        {drive, "sub\\..\\..\\x", false, "climbs out through a subfolder"},
        {drive, "\\x", false, "the root of the drive"},
        {drive + "pre", "x", true, "prex in the drive's current folder"},
        {drive + "pre", "\\..\\x", true, "pre\\..\\x is x in the drive's current folder"},
        {drive + "pre", "\\..\\..\\x", false, "climbs above the drive's current folder"},
        {drive + ".\\", "x", true, "dot is the drive's current folder"},
        {drive + ".\\", "..\\..\\x", false, "climbs above the drive's current folder"},
        {drive + "..\\", "x", true, "the parent folder, named from the drive"},
        {drive + "..\\", "..\\x", false, "climbs above that parent"},
        {other, "..\\x", false, "another drive's current folder"},
        {other + "pre", "\\..\\..\\x", false, "another drive's current folder"},
    };
    checkStays(std::begin(cases), std::end(cases));
#endif
}

// A colon never belongs to a plain file in the folder: it names a drive or,
// on NTFS, a data stream of a file ("FileList.txt::$DATA" is the list).
TEST(StaysInFolder, NamesHoldingAColonAreRefusedOnWindows) {
#ifndef _WIN32
    GTEST_SKIP() << "on Linux a colon is an ordinary character of a name";
#else
    const StaysCase cases[] = {
        {"out\\", "FileList.txt::$DATA", false, "the list's unnamed data stream"},
        {"out\\", "a:b", false, "stream b of file a"},
        {"out\\", "a:b:$DATA", false, "stream b of file a, with its type"},
        {"out\\", "sub\\a:b", false, "a stream in a subfolder"},
        {"out\\", "x:", false, "a trailing colon"},
        {"C:\\out\\", "x:y", false, "absolute folder"},
        {"", "a:b", false, "current folder"},
    };
    checkStays(std::begin(cases), std::end(cases));
#endif
}

// Device names are devices in every folder, whatever follows them: trailing
// colons, dots and spaces and any extension are dropped before the check.
TEST(StaysInFolder, DeviceNamesInEverySpellingAreRefusedOnWindows) {
#ifndef _WIN32
    GTEST_SKIP() << "on Linux device names are ordinary names";
#else
    const char* const devices[] = {
        "CON", "nul.txt", "CON .txt", "nul. .", "NUL:", "CON:", "aux:", "prn::",
        "COM0", "lpt0", "COM9.log", "COM\xB9", "com\xB2", "LPT\xB3.txt",
        "COM\xC2\xB9", "lpt\xC2\xB2", "LPT\xC2\xB3.log", "CONIN$", "conout$",
        "CONOUT$.txt", "CONIN$ .", "sub\\COM0\\x", "LPT\xB9\\x",
    };
    for (const char* name : devices) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(staysInFolder("out\\", name));
    }
    const char* const plainNames[] = {
        "COM", "LPT10", "COM\xB4", "COM\xC2\xB4", "COM\xC2", "COM\xB9\xB9", "CONIN",
        "CONOUT", "CONIN$x", "NULL", "xCON", "auxiliary.txt", "COMA",
    };
    for (const char* name : plainNames) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(staysInFolder("out\\", name));
    }
#endif
}

TEST(SameLexicalPath, MatchesSpellingsOfTheSamePathOnly) {
    struct Case {
        const char* folder;
        const char* name;
        const char* other;
        bool same;
    };
    const Case cases[] = {
        {"out/", "FileList.txt", "FileList.txt", true},
        {"out/", "./FileList.txt", "FileList.txt", true},
        {"out/", "sub/../FileList.txt", "FileList.txt", true},
        {"out/", ".//./FileList.txt", "FileList.txt", true},
        {"out/", "../out/FileList.txt", "FileList.txt", true},
        {"", "./FileList.txt", "FileList.txt", true},
        {"", "a/b/../../FileList.txt", "FileList.txt", true},
        {"out", "/FileList.txt", "/./FileList.txt", true},
        {"out/", "sub/FileList.txt", "FileList.txt", false},
        {"out/", "../FileList.txt", "FileList.txt", false},
        {"out/", "FileList.txt.bak", "FileList.txt", false},
        {"out/", "FileList", "FileList.txt", false},
        {"out/", "", "FileList.txt", false},
#ifndef _WIN32
        {"out/", "filelist.txt", "FileList.txt", false},  // POSIX names are case-sensitive
        {"out/", ".\\FileList.txt", "FileList.txt", false},
#else
        {"out/", ".\\FileList.txt", "FileList.txt", true},
        {"out\\", "sub\\..\\FileList.txt", "FileList.txt", true},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("folder \"") + c.folder + "\", \"" + c.name + "\" vs \"" +
                     c.other + "\"");
        EXPECT_EQ(sameLexicalPath(c.folder, c.name, c.other), c.same);
        EXPECT_EQ(sameLexicalPath(c.folder, c.other, c.name), c.same);  // symmetric
    }
}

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
        EXPECT_EQ(fileIsMissing(c.path), c.missing);
        EXPECT_EQ(isFolder(c.path), c.folder);
    }
}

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
    EXPECT_FALSE(fileIsMissing(dir / "locked/file"));
    EXPECT_FALSE(fileIsMissing(dir / "locked/absent"));  // cannot tell, so not "missing"
    fs::permissions(dir / "locked", fs::perms::owner_all, ec);
}
#endif

namespace {

// The keys of the walked components of `name`, joined by '|'.
std::string walked(const std::string& name) {
    std::string out;
    for (const NameComponent& component : walkedComponents(name)) {
        if (!out.empty()) out += '|';
        out += component.key;
    }
    return out;
}

std::string repeated(const std::string& text, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += text;
    return out;
}

}  // namespace

// "." and ".." are resolved in the text: what is climbed over is never
// walked; a name that resolves to nothing is the folder itself, and a
// trailing separator stays as an empty last component.
TEST(WalkedComponents, ResolveDotAndDotDotInTheText) {
    const std::pair<std::string, std::string> cases[] = {
        {"a", "a"},
        {"a/b", "a|b"},
        {"a//b", "a|b"},
        {"/a", "a"},
        {"./a", "a"},
        {"a/.", "a"},
        {"a/b/..", "a"},
        {"x/../a", "a"},
        {"FileList.txt/../x", "x"},
        {"../a", "a"},  // whether it stays in the folder is asked elsewhere
        {".", "."},
        {"x/..", "."},
        {"a/", "a|"},
        {"a/./", "a|"},
        {"a" + repeated("/.", 2100), "a"},
        {repeated("./", 2046) + "ff", "ff"},
#ifdef _WIN32
        {"A\\b.", "a|b"},
        {"x/.../y", "y"},  // dots alone are taken as ".."
#else
        {"a\\b", "a\\b"},
        {"x/.../y", "x|...|y"},
#endif
    };
    for (const auto& [name, keys] : cases) {
        SCOPED_TRACE(name.substr(0, 40));
        EXPECT_EQ(walked(name), keys);
    }
    // Each component once, whatever the depth.
    EXPECT_EQ(walkedComponents(repeated("a/", 30000) + "x").size(), 30001u);
}

#ifndef _WIN32
// The length at which the system itself refuses a path, checked against the
// system: "./" repeated keeps every component short.
TEST(PathTooLong, AgreesWithTheSystemOnBothSidesOfPathMax) {
    for (std::size_t length : {4094u, 4095u, 4096u, 4097u}) {
        const std::string path = repeated("./", (length - 1) / 2) + (length % 2 ? "x" : "xy");
        ASSERT_EQ(path.size(), length);
        std::error_code ec;
        (void)std::filesystem::status(path, ec);
        SCOPED_TRACE(length);
        EXPECT_EQ(pathTooLong(path), ec == std::errc::filename_too_long);
        EXPECT_EQ(pathTooLong(path), length >= 4096);
    }
}
#else
TEST(PathTooLong, CountsTheFullPathAgainstMaxPath) {
    EXPECT_FALSE(pathTooLong("out/" + std::string(200, 'n')));
    EXPECT_TRUE(pathTooLong("out/" + std::string(100, 'n') + "/" + std::string(200, 'n')));
}
#endif
