// Command-line tests of arcmerge: the real program runs in a scratch folder;
// every case compares standard output byte for byte, the exit status, an empty
// standard error and the bytes of the archive (or its absence). Expected
// archives are laid out here from the format's byte layout, never by the
// product code.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

using namespace testing_support;

namespace {

const std::string kUsageTail = " <input folder> <file list> <output .pac>\n";
const std::string kTenBytes = "0123456789";

std::string usageLine() { return "Usage: " + std::string(ARCMERGE_EXE) + kUsageTail; }

std::string adding(const std::string& name) { return "Adding file " + name + " to archive\n"; }

std::string openFailed(const std::string& path) {
    return "ERROR: Could not open file '" + path + "'\n";
}

std::string archiveError(const std::string& out) {
    return "ERROR: Could not open archive file '" + out + "'\n";
}

std::string malformed(const std::string& listPath, const std::string& fault) {
    return "ERROR: Malformed list file '" + listPath + "': " + fault + "\n";
}

// The archive of an empty list: header, no entries, end marker.
std::string emptyArchive() { return rawHeader(24, 0, 24, 0) + le32(0); }

// Bytes written as a hex string ("50 41 ..."), spaces ignored.
std::string fromHex(const std::string& hex) {
    std::string out;
    std::string digits;
    for (char c : hex) {
        if (c == ' ' || c == '\n') continue;
        digits += c;
        if (digits.size() == 2) {
            out += static_cast<char>(std::stoi(digits, nullptr, 16));
            digits.clear();
        }
    }
    return out;
}

void expectRun(const RunResult& result, int exitCode, const std::string& out) {
    EXPECT_EQ(result.exitCode, exitCode);
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, "");
}

// A scratch folder holding the input folder "in/" with the files of the worked
// example: a.bin (10 bytes) and "b c.dat" (3 bytes).
class ArcmergeCli : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(dir_ / "in");
        put("in/a.bin", kTenBytes);
        put("in/b c.dat", "xyz");
    }

    void put(const std::string& name, const std::string& bytes) { writeBytes(dir_ / name, bytes); }
    std::string get(const std::string& name) { return readBytes(dir_ / name); }
    bool has(const std::string& name) { return exists(dir_ / name); }

    RunResult merge(const std::string& folder, const std::string& list, const std::string& out) {
        return runArcmerge({folder, list, out}, dir_.path());
    }
    RunResult mergeIn(const std::string& list = "FileList.txt",
                      const std::string& out = "out.pac") {
        return merge("in/", list, out);
    }

    // The worked example: a.bin 7 8 9, then "b c.dat" 1 2 3.
    static std::string workedExample() {
        return rawHeader(91, 0, 78, 2) + rawEntry("a.bin", 7, 78, 10, 8, 9) +
               rawEntry("b c.dat", 1, 88, 3, 2, 3) + le32(0) + kTenBytes + "xyz";
    }
    static std::string workedExampleOutput() {
        return "Opened file in/FileList.txt\n" + adding("a.bin") + adding("b c.dat");
    }

    TempDir dir_;
};

TEST_F(ArcmergeCli, WrongArgumentCountPrintsUsageAndTouchesNothing) {
    put("in/FileList.txt", "a.bin 7 8 9\n");
    const std::vector<std::vector<std::string>> table = {
        {},
        {"in/"},
        {"in/", "FileList.txt"},
        {"in/", "FileList.txt", "out.pac", "extra"},
    };
    for (const auto& args : table) {
        SCOPED_TRACE(std::to_string(args.size()) + " arguments");
        expectRun(runArcmerge(args, dir_.path()), 255, usageLine());
        EXPECT_EQ(listFolder(dir_.path()), std::vector<std::string>{"in"});
        EXPECT_EQ(listFolder(dir_ / "in"),
                  (std::vector<std::string>{"FileList.txt", "a.bin", "b c.dat"}));
    }
}

TEST_F(ArcmergeCli, ListThatCannotBeOpenedLeavesTheOutputUntouched) {
    std::filesystem::create_directory(dir_ / "in/folder.txt");
    struct Case {
        std::string folder, list, listPath;
    };
    const std::vector<Case> table = {
        {"in/", "FileList.txt", "in/FileList.txt"},      // absent list
        {"nowhere/", "FileList.txt", "nowhere/FileList.txt"},  // absent folder
        {"in/", "folder.txt", "in/folder.txt"},          // the list is a folder
    };
    const std::string old = "old archive bytes";
    for (const Case& c : table) {
        SCOPED_TRACE(c.listPath);
        const std::string line = "ERROR: Could not open list file '" + c.listPath + "'\n";
        expectRun(merge(c.folder, c.list, "new.pac"), 255, line);
        EXPECT_FALSE(has("new.pac"));

        put("old.pac", old);
        expectRun(merge(c.folder, c.list, "old.pac"), 255, line);
        EXPECT_EQ(get("old.pac"), old);
    }
}

TEST_F(ArcmergeCli, WorkedExampleWithATildeName) {
    put("in/FileList.txt", "a.bin 7 8 9\nb~c.dat 1 2 3\n");
    const std::string expected = workedExample();
    ASSERT_EQ(expected.size(), 91u);
    expectRun(mergeIn(), 0, workedExampleOutput());
    EXPECT_EQ(get("out.pac"), expected);
    // The fixture writer agrees with the hand-laid bytes.
    EXPECT_EQ(buildArchive({{"a.bin", kTenBytes, 7, 8, 9}, {"b c.dat", "xyz", 1, 2, 3}}),
              expected);
}

TEST_F(ArcmergeCli, EightyTwoByteExampleByteForByte) {
    put("in/a.txt", "xyz");
    put("in/readme", "hi");
    put("in/FileList.txt", "a.txt 1 2 3\nreadme 7 8 9\n");
    const std::string expected = fromHex(
        "50 41 43 4B 52 00 00 00 00 00 00 00 4D 00 00 00 02 00 00 00"
        "61 2E 74 78 74 00 01 00 00 00 4D 00 00 00 03 00 00 00 02 00 00 00 03 00 00 00"
        "72 65 61 64 6D 65 00 07 00 00 00 50 00 00 00 02 00 00 00 08 00 00 00 09 00 00 00"
        "00 00 00 00 78 79 7A 68 69");
    ASSERT_EQ(expected.size(), 82u);
    expectRun(mergeIn(), 0, "Opened file in/FileList.txt\n" + adding("a.txt") + adding("readme"));
    EXPECT_EQ(get("out.pac"), expected);
}

TEST_F(ArcmergeCli, EmptyAndWhitespaceOnlyListsGiveTheTwentyFourByteArchive) {
    const std::vector<std::string> table = {"", "\n", "   ", " \t\r\n\n \r\n\v\f", "\n\n\n"};
    for (const std::string& list : table) {
        SCOPED_TRACE(::testing::PrintToString(list));
        put("in/FileList.txt", list);
        put("out.pac", "stale content that must go");
        expectRun(mergeIn(), 0, "Opened file in/FileList.txt\n");
        EXPECT_EQ(get("out.pac"), emptyArchive());
    }
}

TEST_F(ArcmergeCli, LineEndingsAndSpacingDoNotChangeTheArchive) {
    const std::vector<std::string> table = {
        "a.bin 7 8 9\nb~c.dat 1 2 3\n",            // as arcsplit writes it
        "a.bin 7 8 9\r\nb~c.dat 1 2 3\r\n",        // CR LF
        "a.bin 7 8 9\nb~c.dat 1 2 3",              // no final line feed
        "a.bin 7 8 9\r\nb~c.dat 1 2 3",            // CR LF, no final line end
        "\n\na.bin\t7  8 9\n\n  b~c.dat 1 2 3 \n\n",  // blank lines, tabs, runs of spaces
        "a.bin\n7\n8\n9 b~c.dat\r\n1\n2\n3",       // only the order of tokens counts
    };
    for (const std::string& list : table) {
        SCOPED_TRACE(::testing::PrintToString(list));
        put("in/FileList.txt", list);
        expectRun(mergeIn(), 0, workedExampleOutput());
        EXPECT_EQ(get("out.pac"), workedExample());
    }
}

TEST_F(ArcmergeCli, NumbersAtTheLimitsAreCarriedUnchanged) {
    put("in/FileList.txt", "a.bin 4294967295 0 007\n");
    expectRun(mergeIn(), 0, "Opened file in/FileList.txt\n" + adding("a.bin"));
    EXPECT_EQ(get("out.pac"), rawHeader(60, 0, 50, 1) +
                                  rawEntry("a.bin", 4294967295u, 50, 10, 0, 7) + le32(0) +
                                  kTenBytes);
}

// A listed file that is absent stands for an entry without data: it keeps its
// place in the directory and the run still succeeds.
TEST_F(ArcmergeCli, MissingListedFileBecomesAnEntryWithoutData) {
    put("in/FileList.txt", "gone1 4 5 6\na.bin 7 8 9\ngone2 1 1 1\nb~c.dat 1 2 3\ngone3 0 0 0\n");
    const std::string expected =
        rawHeader(24 + 26 + 26 + 26 + 28 + 26 + 13, 0, 24 + 26 + 26 + 26 + 28 + 26, 5) +
        rawEntry("gone1", 4, 0, 0, 5, 6) + rawEntry("a.bin", 7, 156, 10, 8, 9) +
        rawEntry("gone2", 1, 0, 0, 1, 1) + rawEntry("b c.dat", 1, 166, 3, 2, 3) +
        rawEntry("gone3", 0, 0, 0, 0, 0) + le32(0) + kTenBytes + "xyz";
    expectRun(mergeIn(), 0,
              "Opened file in/FileList.txt\n" + adding("gone1") + openFailed("in/gone1") +
                  adding("a.bin") + adding("gone2") + openFailed("in/gone2") +
                  adding("b c.dat") + adding("gone3") + openFailed("in/gone3"));
    EXPECT_EQ(get("out.pac"), expected);
    EXPECT_EQ(expected,
              buildArchive({{"gone1", "", 4, 5, 6, true},
                            {"a.bin", kTenBytes, 7, 8, 9},
                            {"gone2", "", 1, 1, 1, true},
                            {"b c.dat", "xyz", 1, 2, 3},
                            {"gone3", "", 0, 0, 0, true}}));
}

// An empty file is added: its offset is where the next data would start
// (the archive's size when nothing follows) and its length 0.
TEST_F(ArcmergeCli, EmptyInputFileTakesTheRunningOffset) {
    put("in/empty", "");
    put("in/FileList.txt", "empty 1 2 3\na.bin 7 8 9\nempty 4 5 6\nb~c.dat 1 2 3\nempty 0 0 0\n");
    // dataOffset = 24 + 3 * (5 + 21) + (5 + 21) + (7 + 21) = 156
    const std::string expected = rawHeader(169, 0, 156, 5) + rawEntry("empty", 1, 156, 0, 2, 3) +
                                 rawEntry("a.bin", 7, 156, 10, 8, 9) +
                                 rawEntry("empty", 4, 166, 0, 5, 6) +
                                 rawEntry("b c.dat", 1, 166, 3, 2, 3) +
                                 rawEntry("empty", 0, 169, 0, 0, 0) + le32(0) + kTenBytes + "xyz";
    expectRun(mergeIn(), 0,
              "Opened file in/FileList.txt\n" + adding("empty") + adding("a.bin") +
                  adding("empty") + adding("b c.dat") + adding("empty"));
    EXPECT_EQ(get("out.pac"), expected);
}

TEST_F(ArcmergeCli, DuplicateNamesGetTheirOwnCopyOfTheData) {
    put("in/FileList.txt", "b~c.dat 1 1 1\na.bin 7 8 9\nb~c.dat 2 2 2\n");
    expectRun(mergeIn(), 0,
              "Opened file in/FileList.txt\n" + adding("b c.dat") + adding("a.bin") +
                  adding("b c.dat"));
    EXPECT_EQ(get("out.pac"), buildArchive({{"b c.dat", "xyz", 1, 1, 1},
                                            {"a.bin", kTenBytes, 7, 8, 9},
                                            {"b c.dat", "xyz", 2, 2, 2}}));
}

// The folder argument is a plain prefix: "in" and "a.bin" make "ina.bin".
// A folder argument that names no folder is a plain prefix.
TEST_F(ArcmergeCli, FolderArgumentThatNamesNoFolderIsJoinedDirectly) {
    put("pre_list.txt", "a.bin 7 8 9\n");
    put("pre_a.bin", "prefixed");
    expectRun(merge("pre_", "list.txt", "out.pac"), 0,
              "Opened file pre_list.txt\n" + adding("a.bin"));
    EXPECT_EQ(get("out.pac"), buildArchive({{"a.bin", "prefixed", 7, 8, 9}}));
}

// Each name adds its length plus 21 to the data offset; tildes become spaces
// wherever they stand.
TEST_F(ArcmergeCli, NamesOfAnyLengthAndTheirSpaces) {
    struct Case {
        std::string listed, stored;
    };
    const std::vector<Case> table = {
        {"x", "x"},
        {"~lead", " lead"},
        {"a~~b", "a  b"},
        {std::string(100, 'n'), std::string(100, 'n')},
        {std::string(255, 'm'), std::string(255, 'm')},
    };
    std::string list;
    std::vector<FixtureEntry> entries;
    uint32_t dataOffset = 24;
    std::string out = "Opened file in/FileList.txt\n";
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Case& c = table[i];
        const std::string data(i + 1, static_cast<char>('A' + i));
        put("in/" + c.stored, data);
        list += c.listed + " " + std::to_string(i) + " 0 0\n";
        entries.push_back({c.stored, data, static_cast<uint32_t>(i), 0, 0});
        dataOffset += static_cast<uint32_t>(c.stored.size()) + 21;
        out += adding(c.stored);

        SCOPED_TRACE("entries up to " + c.listed.substr(0, 10));
        put("in/FileList.txt", list);
        expectRun(mergeIn(), 0, out);
        const std::string archive = get("out.pac");
        EXPECT_EQ(archive.substr(12, 4), le32(dataOffset));
        EXPECT_EQ(archive, buildArchive(entries));
    }
}

// A listed path that is the output itself holds the data area written so far,
// which is appended once more (after the old output was truncated).
// The output is replaced only once the new archive is complete, so the output
// listed as an input contributes the bytes it held before the run.
TEST_F(ArcmergeCli, ListedOutputContributesItsBytesFromBeforeTheRun) {
    const std::string old = "the archive as it was before the run";
    put("in/out.pac", old);
    put("in/FileList.txt", "a.bin 7 8 9\nb~c.dat 1 2 3\nout.pac 5 5 5\na.bin 6 6 6\n");
    expectRun(mergeIn("FileList.txt", "in/out.pac"), 0,
              workedExampleOutput() + adding("out.pac") + adding("a.bin"));
    EXPECT_EQ(get("in/out.pac"), buildArchive({{"a.bin", kTenBytes, 7, 8, 9},
                                               {"b c.dat", "xyz", 1, 2, 3},
                                               {"out.pac", old, 5, 5, 5},
                                               {"a.bin", kTenBytes, 6, 6, 6}}));
}

// An existing output is replaced whole: the new archive takes its place and
// nothing is left beside it (on Windows through the replacing move).
TEST_F(ArcmergeCli, AnExistingOutputIsReplacedWithNothingLeftBeside) {
    put("in/FileList.txt", "a.bin 7 8 9\nb~c.dat 1 2 3\n");
    put("out.pac", "an earlier archive, longer than the new one: " + std::string(200, 'o'));
    expectRun(mergeIn(), 0, workedExampleOutput());
    EXPECT_EQ(get("out.pac"), workedExample());
    EXPECT_EQ(listFolder(dir_.path()), (std::vector<std::string>{"in", "out.pac"}));
}

// A list that cannot be read whole is refused before the output is touched:
// the output is neither created nor changed.
TEST_F(ArcmergeCli, MalformedListIsRefusedBeforeTheOutputIsTouched) {
    // The word read where the number belongs, and for a word that is no
    // number at all how a list writes a space in a name.
    const auto notANumber = [](const char* which, const std::string& word, bool spaced) {
        return std::string("its ") + which + " number is '" + word +
               "', not a whole number from 0 to 4294967295" +
               (spaced ? " (a space in a name is written '~')" : "");
    };
    const std::string twoGood = "a.bin 7 8 9\nb~c.dat 1 2 3\n";
    struct Case {
        std::string list, fault;
    };
    const std::vector<Case> table = {
        {"a.bin abc 8 9\n", "record 1: " + notANumber("first", "abc", true)},
        {"a.bin 7 4294967296 9\n", "record 1: " + notANumber("second", "4294967296", false)},
        {"a.bin 7 8 99999999999999999999999\n",
         "record 1: " + notANumber("third", "99999999999999999999999", false)},
        {"a.bin -1 8 9\n", "record 1: " + notANumber("first", "-1", false)},
        {"a.bin +7 8 9\n", "record 1: " + notANumber("first", "+7", false)},
        {"a.bin 0x10 8 9\n", "record 1: " + notANumber("first", "0x10", true)},
        {"a.bin 7 8 9.0\n", "record 1: " + notANumber("third", "9.0", true)},
        {"a.bin\n", "record 1: the list ends before its first number"},
        {"a.bin 7", "record 1: the list ends before its second number"},
        {"a.bin 7 8\n", "record 1: the list ends before its third number"},
        {twoGood + "c.bin 1 2 x\n", "record 3: " + notANumber("third", "x", true)},
        {twoGood + "c.bin 1 4294967296 3\n",
         "record 3: " + notANumber("second", "4294967296", false)},
        {twoGood + "c.bin", "record 3: the list ends before its first number"},
        {twoGood + "c.bin 1\r\n", "record 3: the list ends before its second number"},
        // A stray fifth token starts a record that ends at once.
        {"a.bin 7 8 9 extra\n", "record 2: the list ends before its first number"},
        // A literal space splits the name; the word after it is no number.
        {"read me 7 8 9\n", "record 1: " + notANumber("first", "me", true)},
        {"b c.dat 1 2 3\n", "record 1: " + notANumber("first", "c.dat", true)},
        {twoGood + "x y 1 2\n", "record 3: " + notANumber("first", "y", true)},
        // The word is shown as console lines show names.
        {"a \x1b[2J 1 2\n", "record 1: " + notANumber("first", "\\x1b[2J", true)},
        {std::string("a.bin 7 8 9\nb\0c 1 2 3\n", 22),
         "record 2: its name holds a NUL byte, which an archive cannot store"},
        {std::string("\0 1 2 3\n", 8),
         "record 1: its name holds a NUL byte, which an archive cannot store"},
    };
    const std::string old = std::string("old\0archive", 11);
    for (const Case& c : table) {
        SCOPED_TRACE(::testing::PrintToString(c.list));
        put("in/FileList.txt", c.list);
        const std::string line = malformed("in/FileList.txt", c.fault);
        expectRun(mergeIn("FileList.txt", "new.pac"), 255, "Opened file in/FileList.txt\n" + line);
        EXPECT_FALSE(has("new.pac"));

        put("old.pac", old);
        expectRun(mergeIn("FileList.txt", "old.pac"), 255, "Opened file in/FileList.txt\n" + line);
        EXPECT_EQ(get("old.pac"), old);
    }
}

// A listed file that exists but cannot be loaded is lost data: its error line,
// an entry without data, the other entries added, and a failing exit status.
TEST_F(ArcmergeCli, ListedFolderIsReportedAndTheRunGoesOn) {
    std::filesystem::create_directory(dir_ / "in/sub");
    put("in/sub/a.bin", "inside");
    put("in/FileList.txt", "a.bin 7 8 9\nsub 4 5 6\nb~c.dat 1 2 3\n");
    expectRun(mergeIn(), 255,
              "Opened file in/FileList.txt\n" + adding("a.bin") + adding("sub") +
                  "ERROR: Could not load file 'in/sub': it is a folder\n" + adding("b c.dat"));
    EXPECT_EQ(get("out.pac"), buildArchive({{"a.bin", kTenBytes, 7, 8, 9},
                                            {"sub", "", 4, 5, 6, true},
                                            {"b c.dat", "xyz", 1, 2, 3}}));
}

TEST_F(ArcmergeCli, OutputThatCannotBeOpenedFailsAtOnce) {
    put("in/FileList.txt", "a.bin 7 8 9\n");
    std::filesystem::create_directory(dir_ / "outdir");
    const std::vector<std::string> table = {"missing/out.pac", "outdir", "outdir/"};
    for (const std::string& out : table) {
        SCOPED_TRACE(out);
        expectRun(mergeIn("FileList.txt", out), 255,
                  "Opened file in/FileList.txt\n" + archiveError(out));
        EXPECT_EQ(listFolder(dir_.path()), (std::vector<std::string>{"in", "outdir"}));
        EXPECT_TRUE(listFolder(dir_ / "outdir").empty());
    }
}

#ifdef __linux__
// A device that accepts the open but refuses every byte stands for a full
// disk: a write or close that fails must never end in success.
TEST_F(ArcmergeCli, FullDeviceIsAnArchiveErrorNeverSuccess) {
    if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    put("in/empty", "");
    struct Case {
        std::string list, out;
    };
    const std::string full = archiveError("/dev/full");
    const std::vector<Case> table = {
        {"a.bin 7 8 9\nb~c.dat 1 2 3\n", adding("a.bin") + full},  // the first append fails
        {"", full},                                                // the final write fails
        {"empty 1 2 3\n", adding("empty") + full},
        {"gone 1 2 3\n", adding("gone") + openFailed("in/gone") + full},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(::testing::PrintToString(c.list));
        put("in/FileList.txt", c.list);
        expectRun(mergeIn("FileList.txt", "/dev/full"), 255, "Opened file in/FileList.txt\n" + c.out);
    }
}
#endif

}  // namespace

// Windows editors may save a list as "UTF-8 with BOM": the mark is not part
// of the first name.
TEST_F(ArcmergeCli, AByteOrderMarkBeforeTheFirstNameIsNotPartOfIt) {
    put("in/a.txt", "first");
    put("in/b.txt", "second");
    put("in/FileList.txt", "\xEF\xBB\xBF" "a.txt 1 2 3\nb.txt 4 5 6\n");
    expectRun(mergeIn(), 0, "Opened file in/FileList.txt\n" + adding("a.txt") + adding("b.txt"));
    EXPECT_EQ(get("out.pac"), buildArchive({{"a.txt", "first", 1, 2, 3}, {"b.txt", "second", 4, 5, 6}}));
}

// A first name that itself starts with the mark survives the round trip:
// arcsplit writes one mark more in front of it.
TEST(ByteOrderMark, AFirstNameThatStartsWithOneSurvivesTheRoundTrip) {
    TempDir dir;
    const std::string name = "\xEF\xBB\xBFnotes.txt";
    const std::string archive = buildArchive({{name, "data", 1, 2, 3}, {"b", "more", 4, 5, 6}});
    writeBytes(dir / "a.pac", archive);
    ASSERT_TRUE(makeFolders(dir / "out"));
    ASSERT_EQ(runArcsplit({"a.pac", "out/"}, dir.path()).exitCode, 0);
    EXPECT_EQ(readBytes(dir / "out/FileList.txt"),
              textFileBytes("\xEF\xBB\xBF" + name + " 1 2 3\nb 4 5 6\n"));
    ASSERT_EQ(runArcmerge({"out/", "FileList.txt", "b.pac"}, dir.path()).exitCode, 0);
    EXPECT_EQ(readBytes(dir / "b.pac"), archive);
}
