// Command-line tests of arcsplit: every run starts the built program as a
// real process in a scratch folder, on archives built here byte by byte, and
// checks its standard output byte for byte, its exit status, that nothing
// reaches standard error, and the complete tree of files and folders left in
// the scratch folder (so a stray file anywhere, even outside the output
// folder, fails the test).

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Relative path -> content for files; folders are keys ending in '/' with an
// empty value.
using Tree = std::map<std::string, std::string>;

// Everything below `root`, with '/' separators.
Tree snapshot(const std::string& root) {
    Tree tree;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(item.path(), root).generic_string();
        if (item.is_directory()) {
            tree[rel + "/"] = "";
        } else {
            tree[rel] = readBytes(item.path().string());
        }
    }
    return tree;
}

// Adds the folders that hold every entry of `tree`, as snapshot() shows them.
void addParents(Tree& tree) {
    Tree parents;
    for (const auto& item : tree) {
        std::string key = item.first;
        if (!key.empty() && key.back() == '/') key.pop_back();
        for (auto cut = key.rfind('/'); cut != std::string::npos; cut = key.rfind('/', cut - 1)) {
            parents[key.substr(0, cut + 1)] = "";
            if (cut == 0) break;
        }
    }
    tree.insert(parents.begin(), parents.end());
}

// Archive fixtures are patched in place to make hostile variants of
// well-formed archives. Directory entries are found by walking the names.
enum class Field { opaque1 = 0, offset = 1, length = 2, opaque2 = 3, opaque3 = 4 };

std::string withBytes(std::string archive, std::size_t pos, const std::string& bytes) {
    archive.replace(pos, bytes.size(), bytes);
    return archive;
}

std::string withHeader(const std::string& archive, std::size_t pos, uint32_t value) {
    return withBytes(archive, pos, le32(value));
}
constexpr std::size_t kArchiveSizeAt = 4;
constexpr std::size_t kReservedAt = 8;
constexpr std::size_t kDataOffsetAt = 12;
constexpr std::size_t kFileCountAt = 16;

std::string withEntry(const std::string& archive, std::size_t index, Field field,
                      uint32_t value) {
    std::size_t pos = 20;
    for (std::size_t k = 0; k < index; ++k) pos = archive.find('\0', pos) + 21;
    pos = archive.find('\0', pos) + 1 + 4 * static_cast<std::size_t>(field);
    return withBytes(archive, pos, le32(value));
}

// The 82-byte archive of the format's worked example, written out by hand:
// a.txt ("xyz", opaque 1 2 3) and readme ("hi", opaque 7 8 9).
const std::string& workedExample() {
    static const char bytes[] =
        "PACK"
        "\x52\x00\x00\x00"  // archiveSize 82
        "\x00\x00\x00\x00"  // reserved
        "\x4D\x00\x00\x00"  // dataOffset 77
        "\x02\x00\x00\x00"  // fileCount 2
        "a.txt\0"
        "\x01\x00\x00\x00\x4D\x00\x00\x00\x03\x00\x00\x00\x02\x00\x00\x00\x03\x00\x00\x00"
        "readme\0"
        "\x07\x00\x00\x00\x50\x00\x00\x00\x02\x00\x00\x00\x08\x00\x00\x00\x09\x00\x00\x00"
        "\x00\x00\x00\x00"  // end marker
        "xyz"
        "hi";
    static const std::string archive(bytes, sizeof bytes - 1);
    return archive;
}

const char kWorkedList[] = "a.txt 1 2 3\nreadme 7 8 9\n";
const char kWorkedOut[] = "Opened file x.pac\nExtracting: a.txt\nExtracting: readme\n";

// One run of arcsplit: the files made beforehand, the archive, the command,
// and what must come out. Defaults: archive x.pac and an empty folder out/ in
// the scratch folder, which is also the working folder; arguments x.pac out/.
struct Case {
    std::string label;
    Tree before{{"out/", ""}};
    std::string archive;
    std::string archivePath = "x.pac";  // relative to the scratch folder; empty: none
    std::string cwd;                    // relative to the scratch folder
    std::vector<std::string> args{"x.pac", "out/"};
    std::string out;
    int exitCode = 0;
    Tree written;  // files created or changed by the run; everything else stays as it was

    explicit Case(std::string name) : label(std::move(name)) {}
    Case& has(Tree files) { before = std::move(files); return *this; }
    Case& pac(std::string bytes) { archive = std::move(bytes); return *this; }
    Case& pacAt(std::string path) { archivePath = std::move(path); return *this; }
    Case& in(std::string folder) { cwd = std::move(folder); return *this; }
    Case& with(std::vector<std::string> a) { args = std::move(a); return *this; }
    Case& prints(std::string text) { out = std::move(text); return *this; }
    Case& exits(int status) { exitCode = status; return *this; }
    Case& writes(Tree files) { written = std::move(files); return *this; }
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

// Where the run writes its file list, relative to the scratch folder; empty
// when the arguments are refused before any list is written.
std::string listPathOf(const Case& c) {
    if (c.args.size() != 2) return std::string();
    return (c.cwd.empty() ? std::string() : c.cwd + "/") + c.args[1] + "FileList.txt";
}

void checkRun(const TempDir& dir, const Case& c) {
    for (const auto& item : c.before) {
        const std::string path = dir / item.first;
        if (item.first.back() == '/') {
            fs::create_directories(path);
        } else {
            fs::create_directories(fs::path(path).parent_path());
            writeBytes(path, item.second);
        }
    }
    if (!c.archivePath.empty()) writeBytes(dir / c.archivePath, c.archive);

    Tree expected = c.before;
    if (!c.archivePath.empty()) expected[c.archivePath] = c.archive;
    // The list is written as text (CR LF on Windows); every other file is bytes.
    const std::string listPath = listPathOf(c);
    for (const auto& item : c.written) {
        expected[item.first] = item.first == listPath ? textFileBytes(item.second) : item.second;
    }
    addParents(expected);

    const RunResult result = runArcsplit(c.args, dir / c.cwd);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(snapshot(dir.path()), expected);
}

class ArcsplitRun : public ::testing::TestWithParam<Case> {};

TEST_P(ArcsplitRun, PrintsExitsAndWritesExactly) {
    TempDir dir;
    checkRun(dir, GetParam());
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) { return info.param.label; }

// ---------------------------------------------------------------------------
// The fixture writer lays archives out exactly as the worked example does, so
// the cases below may build their archives with it.

TEST(ArcsplitFixture, WriterMatchesTheWorkedExample) {
    ASSERT_EQ(workedExample().size(), 82u);
    EXPECT_EQ(buildArchive({{"a.txt", "xyz", 1, 2, 3}, {"readme", "hi", 7, 8, 9}}),
              workedExample());
}

// ---------------------------------------------------------------------------
// Wrong argument count, and an archive that cannot be loaded: nothing is
// written anywhere, not even an empty list.

std::vector<Case> refusedCommandCases() {
    const std::string usage =
        std::string("Usage: ") + ARCSPLIT_EXE + " <.pac file> <output folder>\n";
    const std::string notOpened = "ERROR: Could not open file 'x.pac'\n";
    return {
        Case("NoArguments").pac(workedExample()).with({}).prints(usage).exits(255),
        Case("OneArgument").pac(workedExample()).with({"x.pac"}).prints(usage).exits(255),
        Case("ThreeArguments")
            .pac(workedExample())
            .with({"x.pac", "out/", "out/"})
            .prints(usage)
            .exits(255),
        // the load reports first, then the extractor repeats the line.
        Case("MissingArchive").pacAt("").prints(notOpened + notOpened).exits(255),
        Case("ArchiveIsAFolder")
            .has({{"out/", ""}, {"x.pac/", ""}})
            .pacAt("")
            .prints("ERROR: Could not load file 'x.pac': it is a folder\n" + notOpened)
            .exits(255),
    };
}
INSTANTIATE_TEST_SUITE_P(RefusedCommand, ArcsplitRun, ::testing::ValuesIn(refusedCommandCases()),
                         caseName);

// ---------------------------------------------------------------------------
// Archives whose header and directory are decoded the tolerant way: magic and
// sizes ignored, default names, missing numbers read as 0.

std::vector<Case> decodingCases() {
    const std::string& worked = workedExample();
#ifdef _WIN32
    // Windows drops trailing spaces from a file name when it creates the file.
    const std::string trailingSpaceFile = "out/two  spaces";
#else
    const std::string trailingSpaceFile = "out/two  spaces ";
#endif
    const Tree workedFiles{
        {"out/FileList.txt", kWorkedList}, {"out/a.txt", "xyz"}, {"out/readme", "hi"}};

    // A header of fileCount 4 and dataOffset 24 in a 24-byte archive: the
    // largest count that four directory bytes allow.
    const std::string fourDefaults = rawHeader(24, 0, 24, 4) + le32(0);

    // The worked example at the largest count its 57 directory bytes allow:
    // the two real entries, then default names with zeros.
    std::string list57 = kWorkedList;
    for (int i = 2; i < 57; ++i) list57 += "DEFAULT" + std::to_string(i) + " 0 0 0\n";

    // The directory ends 3 bytes into opaque2 of the only entry: opaque2 and
    // opaque3 are 0, the data is still there.
    const std::string cutInOpaque2 = rawHeader(42, 0, 39, 1) + "cut" + std::string(1, '\0') +
                                     le32(7) + le32(39) + le32(3) + std::string("\x09\x00\x00", 3) +
                                     "xyz";
    // The directory ends 2 bytes into length: length 0, so nothing to write.
    const std::string cutInLength = rawHeader(37, 0, 34, 1) + "cut" + std::string(1, '\0') +
                                    le32(7) + le32(34) + std::string("\x03\x00", 2) + "xyz";
    // The directory ends 3 bytes into the offset of the first entry. Those
    // bytes are used up: the second entry finds nothing left, although they
    // hold a NUL that could otherwise end a name "z".
    const std::string shortTail = rawHeader(29, 0, 29, 2) + "a" + std::string(1, '\0') + le32(5) +
                                  std::string("z\0y", 3);
    // The second entry has no NUL left: it takes a default name and its
    // numbers from the bytes meant as its name.
    const std::string noNul = rawHeader(51, 0, 50, 2) + rawEntry("a", 0, 50, 1, 0, 0) +
                              std::string("\x01\x01\x01\x01\x02\x02\x02\x02", 8) + "Q";

    const std::string noData = withEntry(
        withEntry(buildArchive({{"zero-offset", "abc"},
                                {"zero-length", "def"},
                                {"neither", "", 0, 0, 0, true},
                                {"kept", "ghi", 4, 5, 6}}),
                  0, Field::offset, 0),
        1, Field::length, 0);

    // "big" holds 4 bytes at 102..105 of a 107-byte archive; stretched to 5
    // it ends exactly at the archive's end.
    const std::string toTheEnd =
        withEntry(buildArchive({{"before", "b"}, {"big", "0123"}, {"after", "a"}}), 1,
                  Field::length, 5);

    return {
        Case("WorkedExample").pac(worked).prints(kWorkedOut).writes(workedFiles),
        Case("MagicNotChecked")
            .pac(withBytes(worked, 0, "JUNK"))
            .prints(kWorkedOut)
            .writes(workedFiles),
        Case("MagicOfZeros")
            .pac(withBytes(worked, 0, std::string(4, '\0')))
            .prints(kWorkedOut)
            .writes(workedFiles),
        Case("ArchiveSizeAndReservedIgnored")
            .pac(withHeader(withHeader(worked, kArchiveSizeAt, 0xFFFFFFFFu), kReservedAt,
                            0xDEADBEEFu))
            .prints(kWorkedOut)
            .writes(workedFiles),
        Case("ArchiveSizeZeroIgnored")
            .pac(withHeader(worked, kArchiveSizeAt, 0))
            .prints(kWorkedOut)
            .writes(workedFiles),

        Case("FileCountZeroEmptiesAnExistingList")
            .has({{"out/FileList.txt", "old 1 2 3\n"}})
            .pac(withHeader(worked, kFileCountAt, 0))
            .prints("Opened file x.pac\n")
            .writes({{"out/FileList.txt", ""}}),
        Case("EmptyArchiveOf24Bytes")
            .pac(buildArchive({}))
            .prints("Opened file x.pac\n")
            .writes({{"out/FileList.txt", ""}}),
        Case("HeaderOnlyArchiveOf20Bytes")
            .pac(rawHeader(20, 0, 20, 0))
            .prints("Opened file x.pac\n")
            .writes({{"out/FileList.txt", ""}}),

        // Files already there under the names of entries without data stay
        // as they were; no empty file is made for them either.
        Case("EntriesWithoutDataListedNotWritten")
            .has({{"out/zero-offset", "old1"}, {"out/zero-length", "old2"}, {"out/neither", "old3"}})
            .pac(noData)
            .prints("Opened file x.pac\nExtracting: kept\n")
            .writes({{"out/FileList.txt",
                      "zero-offset 0 0 0\nzero-length 0 0 0\nneither 0 0 0\nkept 4 5 6\n"},
                     {"out/kept", "ghi"}}),

        Case("SpacesAreTildesOnlyInTheList")
            .pac(buildArchive({{"my file.txt", "abc", 1, 2, 3},
                               {"two  spaces ", "de", 4, 5, 6},
                               {"has~tilde", "f", 7, 8, 9}}))
            .prints("Opened file x.pac\nExtracting: my file.txt\nExtracting: two  spaces \n"
                    "Extracting: has~tilde\n")
            .writes({{"out/FileList.txt", "my~file.txt 1 2 3\ntwo~~spaces~ 4 5 6\nhas~tilde 7 8 9\n"},
                     {"out/my file.txt", "abc"},
                     {trailingSpaceFile, "de"},
                     {"out/has~tilde", "f"}}),
        Case("EmptyNameAtIndex2BecomesDefault2")
            .pac(buildArchive({{"a", "1", 1, 1, 1}, {"b", "2", 2, 2, 2}, {"", "third", 3, 4, 5}}))
            .prints("Opened file x.pac\nExtracting: a\nExtracting: b\nExtracting: DEFAULT2\n")
            .writes({{"out/FileList.txt", "a 1 1 1\nb 2 2 2\nDEFAULT2 3 4 5\n"},
                     {"out/a", "1"},
                     {"out/b", "2"},
                     {"out/DEFAULT2", "third"}}),
        Case("FileCountLargerThanTheEntries")
            .pac(withHeader(worked, kFileCountAt, 4))
            .prints(kWorkedOut)
            .writes({{"out/FileList.txt", std::string(kWorkedList) + "DEFAULT2 0 0 0\nDEFAULT3 0 0 0\n"},
                     {"out/a.txt", "xyz"},
                     {"out/readme", "hi"}}),
        Case("FileCountAtTheDirectorySize")
            .pac(withHeader(worked, kFileCountAt, 57))
            .prints(kWorkedOut)
            .writes({{"out/FileList.txt", list57}, {"out/a.txt", "xyz"}, {"out/readme", "hi"}}),
        Case("FileCountAtTheDirectorySizeOfFourBytes")
            .pac(fourDefaults)
            .prints("Opened file x.pac\n")
            .writes({{"out/FileList.txt",
                      "DEFAULT0 0 0 0\nDEFAULT1 0 0 0\nDEFAULT2 0 0 0\nDEFAULT3 0 0 0\n"}}),
        Case("FileCountSmallerThanTheEntries")
            .pac(withHeader(worked, kFileCountAt, 1))
            .prints("Opened file x.pac\nExtracting: a.txt\n")
            .writes({{"out/FileList.txt", "a.txt 1 2 3\n"}, {"out/a.txt", "xyz"}}),
        Case("DirectoryEndsInsideOpaque2")
            .pac(cutInOpaque2)
            .prints("Opened file x.pac\nExtracting: cut\n")
            .writes({{"out/FileList.txt", "cut 7 0 0\n"}, {"out/cut", "xyz"}}),
        Case("DirectoryEndsInsideLength")
            .pac(cutInLength)
            .prints("Opened file x.pac\n")
            .writes({{"out/FileList.txt", "cut 7 0 0\n"}}),
        Case("ShortTailIsUsedUp")
            .pac(shortTail)
            .prints("Opened file x.pac\n")
            .writes({{"out/FileList.txt", "a 5 0 0\nDEFAULT1 0 0 0\n"}}),
        Case("NoNulLeftForAName")
            .pac(noNul)
            .prints("Opened file x.pac\nExtracting: a\n")
            .writes({{"out/FileList.txt", "a 0 0 0\nDEFAULT1 16843009 0 0\n"}, {"out/a", "Q"}}),
        Case("SameNameTwiceKeepsTheLaterData")
            .pac(buildArchive({{"dup", "first", 1, 2, 3}, {"dup", "second", 4, 5, 6}}))
            .prints("Opened file x.pac\nExtracting: dup\nExtracting: dup\n")
            .writes({{"out/FileList.txt", "dup 1 2 3\ndup 4 5 6\n"}, {"out/dup", "second"}}),
        // Bytes 1..4 are "ACK" and the low byte of archiveSize (82, 'R');
        // bytes 20..24 are the first name.
        Case("OffsetsInsideHeaderAndDirectory")
            .pac(withEntry(withEntry(withEntry(withEntry(worked, 0, Field::offset, 1), 0,
                                               Field::length, 4),
                                     1, Field::offset, 20),
                           1, Field::length, 5))
            .prints(kWorkedOut)
            .writes({{"out/FileList.txt", kWorkedList}, {"out/a.txt", "ACKR"}, {"out/readme", "a.txt"}}),
        Case("DataEndingExactlyAtTheArchiveEnd")
            .pac(toTheEnd)
            .prints("Opened file x.pac\nExtracting: before\nExtracting: big\nExtracting: after\n")
            .writes({{"out/FileList.txt", "before 0 0 0\nbig 0 0 0\nafter 0 0 0\n"},
                     {"out/before", "b"},
                     {"out/big", "0123a"},
                     {"out/after", "a"}}),

        // The folder argument is a plain prefix.
        Case("FolderWithoutSeparatorIsAPrefix")
            .with({"x.pac", "out"})
            .pac(worked)
            .prints(kWorkedOut)
            .writes({{"outFileList.txt", kWorkedList}, {"outa.txt", "xyz"}, {"outreadme", "hi"}}),
        Case("EmptyFolderArgumentIsTheWorkingFolder")
            .has({{"a/", ""}})
            .in("a")
            .pacAt("a/x.pac")
            .with({"x.pac", ""})
            .pac(worked)
            .prints(kWorkedOut)
            .writes({{"a/FileList.txt", kWorkedList}, {"a/a.txt", "xyz"}, {"a/readme", "hi"}}),
        Case("NameIntoAnExistingSubfolder")
            .has({{"out/sub/", ""}})
            .pac(buildArchive({{"sub/inner.bin", "in", 1, 2, 3}}))
            .prints("Opened file x.pac\nExtracting: sub/inner.bin\n")
            .writes({{"out/FileList.txt", "sub/inner.bin 1 2 3\n"}, {"out/sub/inner.bin", "in"}}),
        // ".." that stays inside the output folder is not refused.
        Case("DotDotThatStaysInside")
            .has({{"out/sub/", ""}})
            .pac(buildArchive({{"sub/../inside", "in"}, {"./here", "h"}}))
            .prints("Opened file x.pac\nExtracting: sub/../inside\nExtracting: ./here\n")
            .writes({{"out/FileList.txt", "sub/../inside 0 0 0\n./here 0 0 0\n"},
                     {"out/inside", "in"},
                     {"out/here", "h"}}),
    };
}
INSTANTIATE_TEST_SUITE_P(Decoding, ArcsplitRun, ::testing::ValuesIn(decodingCases()), caseName);

// ---------------------------------------------------------------------------
// Headers that would make the extractor read outside the loaded bytes, or
// list billions of entries: refused right after the "Opened file" line,
// before any file is created.

std::vector<Case> headerRefusalCases() {
    const std::string& worked = workedExample();
    const std::string opened = "Opened file x.pac\nERROR: Invalid archive 'x.pac': ";
    const std::string outsideRange = " lies outside the range from 20 to the archive length ";
    std::vector<Case> cases{
        Case("EmptyArchive")
            .pac("")
            .prints(opened + "it is 0 bytes long, shorter than the 20-byte header\n"),
        Case("Archive19Bytes")
            .pac(worked.substr(0, 19))
            .prints(opened + "it is 19 bytes long, shorter than the 20-byte header\n"),
        Case("DataOffset0")
            .pac(withHeader(worked, kDataOffsetAt, 0))
            .prints(opened + "its data offset 0" + outsideRange + "82\n"),
        Case("DataOffset19")
            .pac(withHeader(worked, kDataOffsetAt, 19))
            .prints(opened + "its data offset 19" + outsideRange + "82\n"),
        Case("DataOffsetOnePastTheEnd")
            .pac(withHeader(worked, kDataOffsetAt, 83))
            .prints(opened + "its data offset 83" + outsideRange + "82\n"),
        Case("DataOffsetMaximum")
            .pac(withHeader(worked, kDataOffsetAt, 0xFFFFFFFFu))
            .prints(opened + "its data offset 4294967295" + outsideRange + "82\n"),
        Case("FileCountMaximumIn24Bytes")
            .pac(rawHeader(24, 0, 24, 0xFFFFFFFFu) + le32(0))
            .prints(opened + "it declares 4294967295 entries in a directory of 4 bytes\n"),
        Case("FileCountOneAboveTheDirectorySize")
            .pac(withHeader(worked, kFileCountAt, 58))
            .prints(opened + "it declares 58 entries in a directory of 57 bytes\n"),
        // An existing list is not truncated either.
        Case("FileCountTooLargeKeepsAnExistingList")
            .has({{"out/FileList.txt", "old 1 2 3\n"}, {"out/a.txt", "old"}})
            .pac(withHeader(worked, kFileCountAt, 58))
            .prints(opened + "it declares 58 entries in a directory of 57 bytes\n"),
    };
    for (Case& c : cases) c.exits(255);
    return cases;
}
INSTANTIATE_TEST_SUITE_P(HeaderRefusal, ArcsplitRun, ::testing::ValuesIn(headerRefusalCases()),
                         caseName);

// ---------------------------------------------------------------------------
// Entries that must not be written: paths that leave the output folder, the
// file list's own path, data beyond the archive's end. Each is refused with
// its own line and no file, keeps its list line, the entries after it are
// still extracted, and the run ends with 255.

// An archive with "before" and "after" around one entry called `name`.
std::string around(const std::string& name) {
    return buildArchive({{"before", "b", 1, 1, 1}, {name, "EVIL", 2, 2, 2}, {"after", "a", 3, 3, 3}});
}
std::string aroundList(const std::string& name) {
    return "before 1 1 1\n" + name + " 2 2 2\nafter 3 3 3\n";
}

// Run from the scratch folder's subfolder a/ with the folder argument "":
// a name that escaped would land in the scratch folder, where the tree
// comparison sees it.
Case escapingFromWorkingFolder(const std::string& label, const std::string& name,
                               const Tree& before) {
    return Case(label)
        .has(before)
        .in("a")
        .pacAt("a/x.pac")
        .with({"x.pac", ""})
        .pac(around(name))
        .prints("Opened file x.pac\nExtracting: before\nERROR: Refusing to write '" + name +
                "': it lies outside the output folder\nExtracting: after\n")
        .exits(255)
        .writes({{"a/FileList.txt", aroundList(name)}, {"a/before", "b"}, {"a/after", "a"}});
}

// Run from the scratch folder with the folder argument a/.
Case escapingFromOutputFolder(const std::string& label, const std::string& name,
                              const Tree& before) {
    return Case(label)
        .has(before)
        .with({"x.pac", "a/"})
        .pac(around(name))
        .prints("Opened file x.pac\nExtracting: before\nERROR: Refusing to write 'a/" + name +
                "': it lies outside the output folder\nExtracting: after\n")
        .exits(255)
        .writes({{"a/FileList.txt", aroundList(name)}, {"a/before", "b"}, {"a/after", "a"}});
}

Case listClobber(const std::string& label, const std::string& folderArg, const std::string& name,
                 const Tree& before) {
    const std::string listPath = folderArg + "FileList.txt";
    return Case(label)
        .has(before)
        .with({"x.pac", folderArg})
        .pac(around(name))
        .prints("Opened file x.pac\nExtracting: before\nERROR: Refusing to write '" + folderArg +
                name + "': it is the path of the file list\nExtracting: after\n")
        .exits(255)
        .writes({{listPath, aroundList(name)},
                 {folderArg + "before", "b"},
                 {folderArg + "after", "a"}});
}

// "big" at index 1 of a 107-byte archive, its data stretched or moved.
Case pastTheEnd(const std::string& label, uint32_t offset, uint32_t length) {
    const std::string archive = withEntry(
        withEntry(buildArchive({{"before", "b"}, {"big", "0123"}, {"after", "a"}}), 1,
                  Field::offset, offset),
        1, Field::length, length);
    return Case(label)
        .pac(archive)
        .prints("Opened file x.pac\nExtracting: before\nERROR: Refusing to write 'out/big': its "
                "data (offset " +
                std::to_string(offset) + ", length " + std::to_string(length) +
                ") run past the end of the archive (length " + std::to_string(archive.size()) +
                ")\nExtracting: after\n")
        .exits(255)
        .writes({{"out/FileList.txt", "before 0 0 0\nbig 0 0 0\nafter 0 0 0\n"},
                 {"out/before", "b"},
                 {"out/after", "a"}});
}

std::vector<Case> entryRefusalCases() {
    const Tree a{{"a/", ""}};
    const Tree aSub{{"a/sub/", ""}};
    return {
        escapingFromWorkingFolder("DotDotFromTheWorkingFolder", "../x", a),
        escapingFromWorkingFolder("SubDotDotDotDotFromTheWorkingFolder", "sub/../../x", aSub),
        escapingFromWorkingFolder("DotDotThroughAMissingFolder", "nosuch/../../x", a),
        escapingFromOutputFolder("DotDotFromTheOutputFolder", "../x", a),
        escapingFromOutputFolder("SubDotDotDotDotFromTheOutputFolder", "sub/../../x", aSub),

        listClobber("NamedFileList", "out/", "FileList.txt", {{"out/", ""}}),
        listClobber("NamedDotSlashFileList", "out/", "./FileList.txt", {{"out/", ""}}),
        listClobber("NamedSubDotDotFileList", "out/", "sub/../FileList.txt", {{"out/sub/", ""}}),
        listClobber("NamedFileListBesideAPrefix", "out", "FileList.txt", {{"out/", ""}}),

        pastTheEnd("DataOneByteTooLong", 102, 6),
        pastTheEnd("DataStartingAtTheEnd", 107, 1),
        pastTheEnd("OffsetAndLengthWrapTo16", 0xFFFFFFF0u, 0x20),
        pastTheEnd("OffsetAndLengthWrapTo0", 0xFFFFFFFFu, 1),
        pastTheEnd("LengthWrapsTo101", 102, 0xFFFFFFFFu),
    };
}
INSTANTIATE_TEST_SUITE_P(EntryRefusal, ArcsplitRun, ::testing::ValuesIn(entryRefusalCases()),
                         caseName);

// An absolute name with the folder argument "" leaves every folder; it
// points into the scratch folder so that a fault stays contained there.
TEST(ArcsplitEntryRefusal, AbsoluteName) {
    TempDir dir;
    const std::string name = dir / "escaped";
    ASSERT_TRUE(fs::path(name).is_absolute());
    checkRun(dir, escapingFromWorkingFolder("AbsoluteName", name, {{"a/", ""}}));
    EXPECT_FALSE(exists(name));
}

// ---------------------------------------------------------------------------
// Files that cannot be written: the run reports each, goes on, and ends
// with 255.

std::vector<Case> writeFailureCases() {
    const std::string& worked = workedExample();
    return {
        Case("EntryTargetIsAFolder")
            .has({{"out/blocked/", ""}})
            .pac(buildArchive({{"first", "1"}, {"blocked", "2"}, {"last", "3"}}))
            .prints("Opened file x.pac\nExtracting: first\nExtracting: blocked\n"
                    "ERROR: Could not save file 'out/blocked'\nExtracting: last\n")
            .exits(255)
            .writes({{"out/FileList.txt", "first 0 0 0\nblocked 0 0 0\nlast 0 0 0\n"},
                     {"out/first", "1"},
                     {"out/last", "3"}}),
        Case("NameIntoAMissingSubfolder")
            .pac(buildArchive({{"nosub/inner.bin", "no"}, {"top", "t"}}))
            .prints("Opened file x.pac\nExtracting: nosub/inner.bin\n"
                    "ERROR: Could not save file 'out/nosub/inner.bin'\nExtracting: top\n")
            .exits(255)
            .writes({{"out/FileList.txt", "nosub/inner.bin 0 0 0\ntop 0 0 0\n"}, {"out/top", "t"}}),
        Case("FileListIsAFolder")
            .has({{"out/FileList.txt/", ""}})
            .pac(worked)
            .prints("Opened file x.pac\nERROR: Could not save file list 'out/FileList.txt'\n"
                    "Extracting: a.txt\nExtracting: readme\n")
            .exits(255)
            .writes({{"out/a.txt", "xyz"}, {"out/readme", "hi"}}),
        Case("OutputFolderMissing")
            .has({})
            .with({"x.pac", "missing/"})
            .pac(worked)
            .prints("Opened file x.pac\nERROR: Could not save file list 'missing/FileList.txt'\n"
                    "Extracting: a.txt\nERROR: Could not save file 'missing/a.txt'\n"
                    "Extracting: readme\nERROR: Could not save file 'missing/readme'\n")
            .exits(255),
        // Entries without data are not attempted, so only the one with data
        // reports.
        Case("OutputFolderMissingOnlyEntriesWithDataReport")
            .has({})
            .with({"x.pac", "missing/"})
            .pac(buildArchive({{"empty", "", 0, 0, 0, true}, {"full", "f"}}))
            .prints("Opened file x.pac\nERROR: Could not save file list 'missing/FileList.txt'\n"
                    "Extracting: full\nERROR: Could not save file 'missing/full'\n")
            .exits(255),
    };
}
INSTANTIATE_TEST_SUITE_P(WriteFailure, ArcsplitRun, ::testing::ValuesIn(writeFailureCases()),
                         caseName);

// A write that fails after the file opened (a full disk, here /dev/full
// reached through a folder link) is reported like a failed open: the
// entry's save error right after its extracting line. A link to it at the
// list's path is replaced by the list, as one at an entry's own path is by
// the entry's file. (A full disk for the list itself: replaced_file_test.)
TEST(ArcsplitWriteFailure, FullDiskForAnEntryAndALinkAtTheListsPath) {
#ifdef _WIN32
    GTEST_SKIP() << "needs /dev/full and symbolic links";
#endif
    if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    fs::create_directory(dir / "out");
    fs::create_symlink("/dev/full", dir / "out/FileList.txt");
    fs::create_directory_symlink("/dev", dir / "out/dev");
    writeBytes(dir / "x.pac", buildArchive({{"dev/full", "xyz", 1, 2, 3}, {"readme", "hi", 7, 8, 9}}));

    const RunResult result = runArcsplit({"x.pac", "out/"}, dir.path());
    EXPECT_EQ(result.out,
              "Opened file x.pac\nExtracting: dev/full\nERROR: Could not save file 'out/dev/full'\n"
              "Extracting: readme\n");
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_EQ(result.err, "");
    // /dev/full reads as endless zeros, so the links are checked, not read.
    EXPECT_EQ(listFolder(dir / "out"), (std::vector<std::string>{"FileList.txt", "dev", "readme"}));
    EXPECT_FALSE(fs::is_symlink(dir / "out/FileList.txt"));
    EXPECT_EQ(readBytes(dir / "out/FileList.txt"), textFileBytes("dev/full 1 2 3\nreadme 7 8 9\n"));
    EXPECT_TRUE(fs::is_symlink(dir / "out/dev"));
    EXPECT_EQ(readBytes(dir / "out/readme"), "hi");
    EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"out", "x.pac"}));
}

}  // namespace
