// How the tools meet the platform they run on, checked on Linux and on
// Windows alike: the file list is text, written and read with the platform's
// line ends (CR LF on Windows); archives and entry data are bytes that no
// line-end or end-of-file translation may touch; and an entry name is judged
// by the platform's own path rules before anything is written (on Windows
// "\" separates like "/", and drive or share names anchor themselves).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

#ifdef _WIN32
#include "windows_api.h"
#endif

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
const std::string kEol = "\r\n";
#else
const std::string kEol = "\n";
#endif

using Tree = std::map<std::string, std::string>;

// Every regular file under `root`: its path relative to `root`, with "/"
// between the components, and its bytes. Files are opened by their path
// object, so a name that the ANSI code page cannot spell is read too.
Tree snapshot(const std::string& root) {
    Tree files;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (item.is_regular_file()) {
            std::ifstream in(item.path(), std::ios::binary);
            files[fs::relative(item.path(), root).generic_string()] =
                std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return files;
}

std::string adding(const std::string& name) { return "Adding file " + name + " to archive\n"; }

// Bytes that text-mode I/O would change: a CR LF pair becomes LF on reading,
// a lone LF becomes CR LF on writing, and 0x1A ends a text file on Windows.
const std::string kHostileData = std::string("\x1a\r\n\n\r\x1a\0\xff\r\n", 10);

}  // namespace

TEST(PlatformText, TheFileListIsWrittenWithThePlatformsLineEnds) {
    TempDir dir;
    writeBytes(dir / "x.pac", buildArchive({{"a.txt", "xyz", 1, 2, 3},
                                            {"two words", "", 4, 5, 6, true},
                                            {"b", "\n", 4294967295u, 0, 7}}));
    fs::create_directory(dir / "out");

    const RunResult split = runArcsplit({"x.pac", "out/"}, dir.path());
    EXPECT_EQ(split.exitCode, 0);
    EXPECT_EQ(split.out, "Opened file x.pac\nExtracting: a.txt\nExtracting: b\n");
    EXPECT_EQ(split.err, "");
    EXPECT_EQ(readBytes(dir / "out/FileList.txt"),
              "a.txt 1 2 3" + kEol + "two~words 4 5 6" + kEol + "b 4294967295 0 7" + kEol);
    EXPECT_EQ(readBytes(dir / "out/b"), "\n");  // entry data is not text
}

// A list written on either platform packs the same archive on this one, so
// folders unpacked on Linux can be packed on Windows and the other way round.
TEST(PlatformText, ListsWithEitherLineEndPackTheSameArchive) {
    const std::vector<FixtureEntry> entries = {{"a.bin", "0123456789", 7, 8, 9},
                                               {"b c.dat", "xyz", 1, 2, 3}};
    const std::string expected = buildArchive(entries);
    const struct {
        const char* label;
        std::string list;
    } lists[] = {
        {"LF", "a.bin 7 8 9\nb~c.dat 1 2 3\n"},
        {"CR LF", "a.bin 7 8 9\r\nb~c.dat 1 2 3\r\n"},
        {"CR LF without a final line end", "a.bin 7 8 9\r\nb~c.dat 1 2 3"},
        {"mixed, with blank lines", "\r\na.bin 7 8 9\n\r\nb~c.dat 1 2 3\r\n\n"},
    };
    for (const auto& c : lists) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        fs::create_directory(dir / "in");
        writeBytes(dir / "in/a.bin", "0123456789");
        writeBytes(dir / "in/b c.dat", "xyz");
        writeBytes(dir / "in/FileList.txt", c.list);

        const RunResult merge = runArcmerge({"in/", "FileList.txt", "new.pac"}, dir.path());
        EXPECT_EQ(merge.exitCode, 0);
        EXPECT_EQ(merge.out, "Opened file in/FileList.txt\n" + adding("a.bin") + adding("b c.dat"));
        EXPECT_EQ(merge.err, "");
        EXPECT_EQ(readBytes(dir / "new.pac"), expected);
    }
}

// CR, LF and 0x1A in the data, in the carried values and so in the header
// and directory survive unpacking and repacking byte for byte, while the
// list between the two runs is text.
TEST(PlatformBinary, ArchiveAndEntryDataRoundTripEveryLineEndByte) {
    TempDir dir;
    const std::vector<FixtureEntry> entries = {
        {"hostile.bin", kHostileData, 0x0A0D1A0Du, 0x1A0A0D0Au, 0x0D0D0A0Au},
        {"lf.txt", "one\ntwo\n", 0x0000000Au, 0x0000001Au, 0x00000D0Au},
        {"crlf.txt", "one\r\ntwo\r\n", 13, 10, 26},
        {"eof.bin", "\x1a", 26, 26, 26},
    };
    const std::string original = buildArchive(entries);
    writeBytes(dir / "first.pac", original);
    fs::create_directory(dir / "out");

    const RunResult split = runArcsplit({"first.pac", "out/"}, dir.path());
    EXPECT_EQ(split.exitCode, 0);
    EXPECT_EQ(split.out,
              "Opened file first.pac\nExtracting: hostile.bin\nExtracting: lf.txt\n"
              "Extracting: crlf.txt\nExtracting: eof.bin\n");
    for (const FixtureEntry& e : entries) {
        EXPECT_EQ(readBytes(dir / ("out/" + e.name)), e.data) << e.name;
    }
    EXPECT_EQ(readBytes(dir / "out/FileList.txt"),
              "hostile.bin 168630797 436866314 218958346" + kEol + "lf.txt 10 26 3338" + kEol +
                  "crlf.txt 13 10 26" + kEol + "eof.bin 26 26 26" + kEol);

    const RunResult merge = runArcmerge({"out/", "FileList.txt", "second.pac"}, dir.path());
    EXPECT_EQ(merge.exitCode, 0);
    EXPECT_EQ(merge.out, "Opened file out/FileList.txt\n" + adding("hostile.bin") +
                             adding("lf.txt") + adding("crlf.txt") + adding("eof.bin"));
    EXPECT_EQ(readBytes(dir / "second.pac"), original);
}

// Each name is the only entry of an archive unpacked into "out/". Where it
// lands, or why it is refused, depends on the platform: on Linux "\" and ":"
// are ordinary characters of a file name.
TEST(PlatformPaths, EntryNamesAreJudgedByThePlatformsPathRules) {
    const std::string outside = "outside";
    const std::string list = "list";
    struct Case {
        std::string name;
        std::string onWindows;  // "outside", "list", or where the data land
        std::string onPosix;
    };
    const Case cases[] = {
        {"../x", outside, outside},
        {"..\\x", outside, "out/..\\x"},
        {"sub\\..\\..\\x", outside, "out/sub\\..\\..\\x"},
        {"sub\\..\\kept", "out/kept", "out/sub\\..\\kept"},
        {"C:x", outside, "out/C:x"},
        {"C:\\x", outside, "out/C:\\x"},
        {"\\\\server\\share\\x", outside, "out/\\\\server\\share\\x"},
        {"/\\server\\share\\x", outside, "out/\\server\\share\\x"},
        {"FILELIST.TXT", list, "out/FILELIST.TXT"},
        {"sub\\..\\FileList.txt", list, "out/sub\\..\\FileList.txt"},
        // Windows drops trailing dots and spaces from a name, so these open
        // the list itself while it is being written.
        {"FileList.txt.", list, "out/FileList.txt."},
        {"FileList.txt ", list, "out/FileList.txt "},
        // Device names are not files in any folder on Windows: the data
        // would go to the console or nowhere.
        {"CON", outside, "out/CON"},
        {"nul.txt", outside, "out/nul.txt"},
        // Windows drops trailing colons too, and has more devices than the
        // classic ones: ports numbered 0 or with a superscript digit (below)
        // and the console's two.
        {"NUL:", outside, "out/NUL:"},
        {"CON:", outside, "out/CON:"},
        {"aux:", outside, "out/aux:"},
        {"COM0", outside, "out/COM0"},
        {"lpt0.txt", outside, "out/lpt0.txt"},
        {"CONIN$", outside, "out/CONIN$"},
        {"conout$.txt", outside, "out/conout$.txt"},
        // A colon names a data stream on NTFS; "::$DATA" is the file itself.
        {"FileList.txt::$DATA", outside, "out/FileList.txt::$DATA"},
        {"a.txt:hidden", outside, "out/a.txt:hidden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        const std::string& outcome = c.onWindows;
#else
        const std::string& outcome = c.onPosix;
#endif
        TempDir dir;
        const std::string archive = buildArchive({{c.name, "data", 1, 2, 3}});
        writeBytes(dir / "x.pac", archive);
        fs::create_directory(dir / "out");

        const RunResult split = runArcsplit({"x.pac", "out/"}, dir.path());
        std::string listed = c.name;
        std::replace(listed.begin(), listed.end(), ' ', '~');
        Tree expected = {{"x.pac", archive}, {"out/FileList.txt", listed + " 1 2 3" + kEol}};
        if (outcome == outside || outcome == list) {
            EXPECT_EQ(split.exitCode, 255);
            EXPECT_EQ(split.out, "Opened file x.pac\nERROR: Refusing to write 'out/" + c.name +
                                     "': " +
                                     (outcome == outside ? "it lies outside the output folder"
                                                         : "it is the path of the file list") +
                                     "\n");
        } else {
            EXPECT_EQ(split.exitCode, 0);
            EXPECT_EQ(split.out, "Opened file x.pac\nExtracting: " + c.name + "\n");
            expected[outcome] = "data";
        }
        EXPECT_EQ(split.err, "");
        EXPECT_EQ(snapshot(dir.path()), expected);
    }
#ifdef _WIN32
    EXPECT_FALSE(exists("C:\\x"));
#endif
}

// On Windows "C:" names the current folder of drive C, not its root: a name
// that climbs from there leaves the folder that the files land in, however
// the argument spells that folder ("C:", "C:.\", "C:pre"). Each case runs in
// dir/a/b on the drive of dir, so an escape would land in dir/a or dir.
TEST(PlatformPaths, DriveRelativeFolderArgumentIsTheDrivesCurrentFolder) {
#ifndef _WIN32
    GTEST_SKIP() << "on Linux a drive letter and colon are ordinary characters of a name";
#else
    struct Case {
        std::string folder;  // what follows the drive letter and colon
        std::string name;
        std::string landsAt;  // empty: refused as outside the output folder
    };
    const Case cases[] = {
        {"", "..\\..\\x", ""},
        {"", "..\\x", ""},
        {".\\", "..\\..\\x", ""},
        {"pre", "\\..\\..\\x", ""},
        {"", "sub\\..\\kept", "a/b/kept"},
        {"pre", "\\..\\kept", "a/b/kept"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string folder = dir.path().substr(0, 2) + c.folder;
        SCOPED_TRACE("folder " + folder + ", name " + c.name);
        fs::create_directories(dir / "a/b");
        const std::string archive = buildArchive({{c.name, "data", 1, 2, 3}});
        writeBytes(dir / "a/b/x.pac", archive);

        const RunResult split = runArcsplit({"x.pac", folder}, dir / "a/b");
        const std::string listAt = c.folder == "pre" ? "a/b/preFileList.txt" : "a/b/FileList.txt";
        Tree expected = {{"a/b/x.pac", archive}, {listAt, c.name + " 1 2 3" + kEol}};
        if (c.landsAt.empty()) {
            EXPECT_EQ(split.exitCode, 255);
            EXPECT_EQ(split.out, "Opened file x.pac\nERROR: Refusing to write '" + folder + c.name +
                                     "': it lies outside the output folder\n");
        } else {
            EXPECT_EQ(split.exitCode, 0);
            EXPECT_EQ(split.out, "Opened file x.pac\nExtracting: " + c.name + "\n");
            expected[c.landsAt] = "data";
        }
        EXPECT_EQ(split.err, "");
        EXPECT_EQ(snapshot(dir.path()), expected);
    }
#endif
}

// On Windows a file can also be reached through its 8.3 short name (wine
// gives outFileList.txt the short name OUTF~CUB.TXT, NTFS typically
// OUTFIL~1.TXT). With the folder argument "out" the list is outFileList.txt,
// so an entry named after the rest of the list's short name is the list
// itself: it is refused, and the list keeps every line.
TEST(PlatformPaths, AnEntryNamedWithTheListsShortNameLeavesTheListWhole) {
#ifndef _WIN32
    GTEST_SKIP() << "Linux file names have no short form";
#else
    TempDir dir;
    writeBytes(dir / "outFileList.txt", "an older list");
    char shortPath[MAX_PATH];
    const DWORD length = GetShortPathNameA((dir / "outFileList.txt").c_str(), shortPath, MAX_PATH);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
    const std::string shortName = fs::path(shortPath).filename().string();
    if (_stricmp(shortName.c_str(), "outFileList.txt") == 0) {
        GTEST_SKIP() << "the volume keeps no short names";
    }
    ASSERT_EQ(_strnicmp(shortName.c_str(), "out", 3), 0) << shortName;
    const std::string name = shortName.substr(3);  // "F~CUB.TXT" under wine

    const std::string archive =
        buildArchive({{"a", "xyz", 1, 2, 3}, {name, "data", 4, 5, 6}, {"b", "uvw", 7, 8, 9}});
    writeBytes(dir / "x.pac", archive);
    const RunResult split = runArcsplit({"x.pac", "out"}, dir.path());
    EXPECT_EQ(split.exitCode, 255);
    EXPECT_EQ(split.out, "Opened file x.pac\nExtracting: a\nERROR: Refusing to write 'out" + name +
                             "': it is the path of the file list\nExtracting: b\n");
    EXPECT_EQ(split.err, "");
    EXPECT_EQ(snapshot(dir.path()),
              (Tree{{"x.pac", archive},
                    {"outa", "xyz"},
                    {"outb", "uvw"},
                    {"outFileList.txt",
                     "a 1 2 3" + kEol + name + " 4 5 6" + kEol + "b 7 8 9" + kEol}}));
#endif
}

// A folder argument ending in "\" is a folder on Windows; on Linux it is a
// plain prefix, so the files land beside it with names that begin "out\".
TEST(PlatformPaths, BackslashAtTheEndOfTheFolderArgument) {
    TempDir dir;
    const std::string archive = buildArchive({{"a", "xyz", 1, 2, 3}});
    writeBytes(dir / "x.pac", archive);
    fs::create_directory(dir / "out");

    const RunResult split = runArcsplit({"x.pac", "out\\"}, dir.path());
    EXPECT_EQ(split.exitCode, 0);
    EXPECT_EQ(split.out, "Opened file x.pac\nExtracting: a\n");
#ifdef _WIN32
    const std::string prefix = "out/";
#else
    const std::string prefix = "out\\";
#endif
    EXPECT_EQ(snapshot(dir.path()),
              (Tree{{"x.pac", archive}, {prefix + "FileList.txt", "a 1 2 3" + kEol}, {prefix + "a", "xyz"}}));

    const RunResult merge = runArcmerge({"out\\", "FileList.txt", "new.pac"}, dir.path());
    EXPECT_EQ(merge.exitCode, 0);
    EXPECT_EQ(merge.out, "Opened file out\\FileList.txt\n" + adding("a"));
    EXPECT_EQ(readBytes(dir / "new.pac"), archive);
}
