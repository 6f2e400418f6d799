// Command-line tests of arclist: the real program runs as a process in a
// scratch folder on archives built here byte by byte; its standard output is
// checked line for line, with its exit status, an empty standard error and a
// scratch folder left as it was (arclist writes nothing).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Runs arclist on `archive`, saved as x.pac in a fresh scratch folder that is
// also the working folder, and checks that it wrote nothing there.
RunResult listed(const std::string& archive) {
    TempDir dir;
    writeBytes(dir / "x.pac", archive);
    RunResult result = runArclist({"x.pac"}, dir.path());
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(listFolder(dir.path()), std::vector<std::string>{"x.pac"});
    return result;
}

const char kHeading[] =
    "     index      offset      length     opaque1     opaque2     opaque3  name\n";

TEST(ArclistCommand, WrongArgumentCountPrintsTheUsageLine) {
    const std::string usage =
        std::string("Usage: ") + ARCLIST_EXE + " <.pac file> [<output folder>]\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"x.pac", "out/", "more"}}) {
        TempDir dir;
        const RunResult result = runArclist(args, dir.path());
        EXPECT_EQ(result.out, usage);
        EXPECT_EQ(result.exitCode, 255);
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(listFolder(dir.path()).empty());
    }
}

// An archive that cannot be opened, or whose header is refused, gets exactly
// the lines and the status that arcsplit gives it.
TEST(ArclistCommand, OpeningAndHeaderFailuresMatchArcsplit) {
    struct Failure {
        const char* label;
        std::string archive;  // empty: no file; "/": a folder
        std::string firstLines;
    };
    const std::vector<Failure> failures = {
        {"missing", "", "ERROR: Could not open file 'x.pac'\nERROR: Could not open file 'x.pac'\n"},
        {"folder", "/", "ERROR: Could not load file 'x.pac': "},
        {"shorter than the header", "PACK" + le32(10), "Opened file x.pac\nERROR: Invalid archive"},
        {"dataOffset past the end", rawHeader(40, 0, 60, 0) + std::string(20, '\0'),
         "Opened file x.pac\nERROR: Invalid archive 'x.pac': its data offset 60"},
        {"dataOffset inside the header", rawHeader(24, 0, 4, 0) + le32(0),
         "Opened file x.pac\nERROR: Invalid archive"},
        {"more entries than directory bytes", rawHeader(24, 0, 24, 5) + le32(0),
         "Opened file x.pac\nERROR: Invalid archive 'x.pac': it declares 5 entries"},
        {"a text file", "Dear reader,\nthis is plain text, not an archive.\n",
         "Opened file x.pac\nERROR: Invalid archive 'x.pac': it does not begin with 'PACK'"},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.label);
        TempDir dir;
        if (failure.archive == "/") {
            fs::create_directory(dir / "x.pac");
        } else if (!failure.archive.empty()) {
            writeBytes(dir / "x.pac", failure.archive);
        }
        const RunResult list = runArclist({"x.pac"}, dir.path());
        const RunResult split = runArcsplit({"x.pac", "out/"}, dir.path());
        EXPECT_EQ(list.out.compare(0, failure.firstLines.size(), failure.firstLines), 0)
            << list.out;
        EXPECT_EQ(list.out, split.out);
        EXPECT_EQ(list.exitCode, 255);
        EXPECT_EQ(split.exitCode, 255);
        EXPECT_EQ(list.err, "");
    }
}

TEST(ArclistListing, CleanArchiveExactly) {
    const RunResult result =
        listed(buildArchive({{"a.txt", "xyz", 1, 2, 3}, {"readme", "hi", 7, 8, 9}}));
    EXPECT_EQ(result.out, std::string("Opened file x.pac\n"
                                      "magic: PACK\n"
                                      "archiveSize: 82\n"
                                      "reserved: 0\n"
                                      "dataOffset: 77\n"
                                      "fileCount: 2\n"
                                      "real length: 82\n") +
                              kHeading +
                              "         0          77           3           1           2"
                              "           3  a.txt\n"
                              "         1          80           2           7           8"
                              "           9  readme\n"
                              "Totals: 2 entries, 2 with data (5 bytes), 0 without data, "
                              "0 folders needed, 0 errors, 0 notes\n"
                              "Verdict: unpacking and repacking give this archive back byte "
                              "for byte\n");
    EXPECT_EQ(result.exitCode, 0);
}

// The folders right after the header, then the table, then the findings:
// those about the header, then each entry's in directory order (another
// entry named by its index alone), then what concerns the whole data area,
// then the totals and the verdict.
TEST(ArclistListing, FoldersThenTableThenFindingsInDirectoryOrder) {
    std::string archive =
        buildArchive({{"a~b", "1", 0, 0, 0}, {"sub/c", "2", 0, 0, 0}, {"sub/c", "3", 0, 0, 0}}) +
        "Z";
    archive.replace(4, 4, le32(static_cast<uint32_t>(archive.size())));
    archive.replace(8, 4, le32(9));
    const RunResult result = listed(archive);
    ASSERT_NE(result.out.find("FOLDER: "), std::string::npos) << result.out;
    EXPECT_EQ(result.out.substr(result.out.find("FOLDER: ")),
              "FOLDER: sub\n" + std::string(kHeading) +
              "         0         100           1           0           0           0  a~b\n"
              "         1         101           1           0           0           0  sub/c\n"
              "         2         102           1           0           0           0  sub/c\n"
              "NOTE: reserved is 9, where a repack writes 0\n"
              "NOTE: entry 0 'a~b': its name holds '~', which the file list gives back as a "
              "space\n"
              "NOTE: entry 1 'sub/c': entry 2 writes the same file later with other data, "
              "which a repack gives to both\n"
              "NOTE: 1 bytes at the end of the archive belong to no entry's data\n"
              "Totals: 3 entries, 3 with data (3 bytes), 0 without data, 1 folder needed, "
              "0 errors, 4 notes\n"
              "Verdict: every entry unpacks, but a repack would not give this archive back byte "
              "for byte\n");
    EXPECT_EQ(result.exitCode, 1);
}

// One row per entry, columns right-aligned to the width of 4294967295, the
// name last as arcsplit uses it, with control bytes shown as \xHH and a
// backslash as it is (it starts no \xHH here).
TEST(ArclistListing, RowsShowEveryNameOnItsOwnLine) {
    const std::string archive =
        rawHeader(0, 0, 0, 0) +  // patched below
        rawEntry("two words", 4294967295u, 0, 0, 0, 1) + rawEntry("line\nfeed", 0, 0, 0, 0, 0) +
        rawEntry("back\\slash", 0, 0, 0, 0, 0) + rawEntry("", 5, 0, 0, 0, 0) + le32(0);
    std::string fixed = archive;
    fixed.replace(4, 4, le32(static_cast<uint32_t>(archive.size())));
    fixed.replace(12, 4, le32(static_cast<uint32_t>(archive.size())));
    fixed.replace(16, 4, le32(6));  // entry 5 lies past the directory's bytes
    const RunResult result = listed(fixed);
    const std::string rows =
        std::string(kHeading) +
        "         0           0           0  4294967295           0           1  two words\n"
        "         1           0           0           0           0           0  line\\x0afeed\n"
        "         2           0           0           0           0           0  back\\slash\n"
        "         3           0           0           5           0           0  DEFAULT3\n"
        "         4           0           0           0           0           0  DEFAULT4\n"
        "         5           0           0           0           0           0  DEFAULT5\n";
    EXPECT_NE(result.out.find(rows), std::string::npos) << result.out;
    // The names that do not survive the file list are named as findings.
    EXPECT_NE(result.out.find("NOTE: entry 1 'line\\x0afeed': its name holds whitespace"),
              std::string::npos);
    EXPECT_NE(result.out.find("NOTE: entry 4 'DEFAULT4': it has no name of its own"),
              std::string::npos);
}

// Only the deepest of the folders that written names pass through, in the
// order the names first need them: a "mkdir -p" of each makes them all. None
// for names that are refused or have no data.
TEST(ArclistListing, FolderLinesNameTheDeepestFoldersOnly) {
    const RunResult result = listed(buildArchive({{"b/c/d", "1"},
                                                  {"a/x", "2"},
                                                  {"b/e", "3"},
                                                  {"q/../b/c/f/g", "4"},
                                                  {"../up/x", "5"},
                                                  {"nodata/x", "", 0, 0, 0, true}}));
    std::string folders;
    for (std::size_t pos = result.out.find("FOLDER: "); pos != std::string::npos;
         pos = result.out.find("FOLDER: ", pos + 1)) {
        folders += result.out.substr(pos, result.out.find('\n', pos) + 1 - pos);
    }
    // ".." is resolved in the text of a name: q is never walked through.
    EXPECT_EQ(folders, "FOLDER: a\nFOLDER: b/c/f\n");
    EXPECT_NE(result.out.find(", 4 folders needed, "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("ERROR: entry 4 '../up/x': it lies outside the output folder"),
              std::string::npos);
    EXPECT_EQ(result.exitCode, 255);
}

std::string repeated(const std::string& text, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += text;
    return out;
}

// Archives made to be costly to list: one name thousands of folders deep,
// with and without data; a directory of zero bytes whose count reaches past
// its end; a thousand names of 4 KB. Each is listed with its verdict, in
// output at most a small multiple of its size and, where the system tells a
// child's peak memory, in memory far below what a listing that grows with
// the square of a name or holds every finding would take.
TEST(ArclistHostile, ListedInOutputAndMemoryLinearInTheArchive) {
    const uint32_t zeros = 2u << 20;
    std::vector<FixtureEntry> fourKiB;
    for (int i = 0; i < 1000; ++i) {
        const std::string folder = std::to_string(1000 + i) + std::string(196, 'c');
        fourKiB.push_back({repeated(folder + "/", 19) + std::string(4000 - 19 * 201, 'f'), "x"});
    }
    struct Shape {
        const char* label;
        std::string archive;
        int status;
        std::string line;
    };
    const Shape shapes[] = {
        {"64 KB deep name with data", buildArchive({{repeated("a/", 32700) + "x", "d"}}), 255,
         "ERROR: entry 0 'a/a/"},
        {"64 KB deep name without data",
         buildArchive({{repeated("a/", 32700) + "x", "", 0, 0, 0, true}}), 0,
         "Totals: 1 entry, 0 with data (0 bytes), 1 without data, 0 folders needed, 0 errors, "
         "0 notes\n"},
        {"2 MiB of zero bytes as the directory",
         rawHeader(zeros, 0, zeros, zeros - 20) + std::string(zeros - 20, '\0'), 1,
         " lie past the directory's end: none has a name of its own"},
        {"1,000 names of 4 KB", buildArchive(fourKiB), 0, "0 errors, 0 notes\n"},
    };
    std::size_t largest = 0;
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.label);
        largest = std::max(largest, shape.archive.size());
        const RunResult result = listed(shape.archive);
        EXPECT_EQ(result.exitCode, shape.status);
        EXPECT_NE(result.out.find(shape.line), std::string::npos) << result.out.substr(0, 2000);
        EXPECT_LE(result.out.size(), 16 * shape.archive.size() + (64u << 10));
    }
#ifndef _WIN32
    // The largest peak of any child so far (all of them arclist runs), in KiB.
    // A release build stays near 15 MiB; the bound leaves room for a
    // sanitizer's shadow memory and quarantine (some 230 MiB), and is still
    // far below the gigabytes of a listing that grows with the square of a
    // 64 KB name.
    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LE(static_cast<std::size_t>(usage.ru_maxrss) * 1024, (512u << 20) + 16 * largest);
#endif
}

}  // namespace
