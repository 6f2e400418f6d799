// arclist's verdict against the real round trip. For each archive the real
// arclist runs as a process, told the folder argument that the round trip
// gives the tools; then the round trip it judges is done for real, in a
// scratch folder that is the working folder of every step: an empty folder
// unpack-7f3a/, every folder its FOLDER lines name made with its parents
// (as "mkdir -p" does), the real arcsplit into "unpack-7f3a/", and, when that
// exits 0, the real arcmerge of that folder with the list it wrote into
// repacked.pac beside it. The outcome is 255 when arcsplit fails, 0 when
// arcmerge exits 0 and repacked.pac equals the archive byte for byte, and 1
// otherwise; arclist's exit status must be that outcome. The folder argument
// is relative, so that paths near the system's limit are the same length
// wherever the scratch folder lies.
//
// Each case also names a line (or part of one) that arclist must print and
// the outcome it must reach, so the table shows that the fixture really holds
// the finding it is named after.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

#include "test_support.h"

#ifdef _WIN32
#include "windows_api.h"
#endif

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr int kSame = 0;       // the repack gives the archive back byte for byte
constexpr int kDiffers = 1;    // everything unpacks, the repack differs
constexpr int kRefused = 255;  // arcsplit exits -1

// The folder argument of the round trip, relative to the scratch folder.
const char kFolderArg[] = "unpack-7f3a/";

const char kSameVerdict[] =
    "Verdict: unpacking and repacking give this archive back byte for byte\n";

// ---------------------------------------------------------------------------
// Fixtures.

// One entry whose data the fixture places by hand: `at` counts from the start
// of the data area; a `length` of 0 makes an entry without data (offset 0).
struct Placed {
    std::string name;
    uint32_t at = 0;
    uint32_t length = 0;
};

// An archive with its entries' data placed by hand in `dataArea`, and
// `padding` between the end marker and the data area. archiveSize is the real
// length.
std::string placed(const std::vector<Placed>& entries, const std::string& dataArea,
                   const std::string& padding = std::string()) {
    uint32_t dataOffset = 24 + static_cast<uint32_t>(padding.size());
    for (const Placed& e : entries) dataOffset += static_cast<uint32_t>(e.name.size()) + 21;
    std::string directory;
    for (const Placed& e : entries) {
        directory += rawEntry(e.name, 0, e.length == 0 ? 0 : dataOffset + e.at, e.length, 0, 0);
    }
    const auto total = static_cast<uint32_t>(dataOffset + dataArea.size());
    return rawHeader(total, 0, dataOffset, static_cast<uint32_t>(entries.size())) + directory +
           le32(0) + padding + dataArea;
}

enum class Field { opaque1 = 0, offset = 1, length = 2, opaque2 = 3, opaque3 = 4 };

// `archive` with one number of the entry at `index` replaced.
std::string withEntry(std::string archive, std::size_t index, Field field, uint32_t value) {
    std::size_t pos = 20;
    for (std::size_t k = 0; k < index; ++k) pos = archive.find('\0', pos) + 21;
    pos = archive.find('\0', pos) + 1 + 4 * static_cast<std::size_t>(field);
    return archive.replace(pos, 4, le32(value));
}

// `archive` with `bytes` written over it from `pos` on.
std::string withBytes(std::string archive, std::size_t pos, const std::string& bytes) {
    return archive.replace(pos, bytes.size(), bytes);
}

FixtureEntry file(const std::string& name, const std::string& data) {
    return FixtureEntry{name, data, 1, 2, 3, false};
}
FixtureEntry noData(const std::string& name) { return FixtureEntry{name, "", 4, 5, 6, true}; }

std::string repeated(const std::string& text, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += text;
    return out;
}

// A name of `length` bytes made of folders of 200 bytes and a file: every
// component within the system's limit, the path its length makes.
std::string pathOfLength(std::size_t length) {
    std::string name;
    while (length - name.size() > 255) name += std::string(200, 'd') + "/";
    return name + std::string(length - name.size(), 'f');
}

// The longest name that arcsplit can write below kFolderArg on Linux:
// PATH_MAX is 4096 bytes with the NUL.
constexpr std::size_t kLongestName = 4095 - 12;

uint32_t dataOffsetOf(const std::string& archive) {
    uint32_t value = 0;
    for (std::size_t i = 16; i-- > 12;) value = value << 8 | static_cast<unsigned char>(archive[i]);
    return value;
}

// ---------------------------------------------------------------------------
// The real round trip.

// True for a byte that starts a double-byte character of the code page that
// console lines are shown in (on Windows the ANSI code page).
bool leadByte(unsigned char byte) {
#ifdef _WIN32
    return IsDBCSLeadByteEx(CP_ACP, byte) != 0;
#else
    (void)byte;
    return false;
#endif
}

// A FOLDER line's path as the folder's name, read character by character:
// \xHH back to the byte; a double-byte character, whose second byte may be
// a backslash, as it stands.
std::string unescaped(const std::string& shown) {
    std::string out;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown.compare(i, 2, "\\x") == 0 && i + 3 < shown.size() &&
            std::isxdigit(static_cast<unsigned char>(shown[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(shown[i + 3]))) {
            out += static_cast<char>(std::stoi(shown.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else if (leadByte(static_cast<unsigned char>(shown[i])) && i + 1 < shown.size()) {
            out += shown.substr(i++, 2);
        } else {
            out += shown[i];
        }
    }
    return out;
}

// The folders that arclist's FOLDER lines name, in order.
std::vector<std::string> folderLines(const std::string& listing) {
    std::vector<std::string> folders;
    std::size_t pos = 0;
    while (pos < listing.size()) {
        std::size_t end = listing.find('\n', pos);
        if (end == std::string::npos) end = listing.size();
        const std::string line = listing.substr(pos, end - pos);
        if (line.compare(0, 8, "FOLDER: ") == 0) folders.push_back(unescaped(line.substr(8)));
        pos = end + 1;
    }
    return folders;
}

struct RoundTrip {
    int outcome = -1000;
    std::string log;  // what the tools printed, for the failure message
};

// Makes `folder` the working folder of this process while it lives, so that
// paths longer than the system opens from the root stay short enough here.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::string& folder) : old_(fs::current_path()) {
        fs::current_path(folder);
    }
    ~WorkingFolder() {
        std::error_code ec;
        fs::current_path(old_, ec);
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    fs::path old_;
};

// Unpacks `archivePath` into unpack-7f3a/ in the scratch folder with each of
// `folders` made with its parents first, then repacks that folder into
// repacked.pac; the unpacked folder is removed again.
RoundTrip roundTrip(const TempDir& scratch, const std::string& archivePath,
                    const std::vector<std::string>& folders) {
    RoundTrip trip;
    const WorkingFolder here(scratch.path());
    fs::create_directory(kFolderArg);
    for (const std::string& name : folders) {
        if (!makeFolders(kFolderArg + name)) {
            trip.log = "the FOLDER line '" + name + "' could not be made";
            return trip;
        }
    }
    const RunResult split = runArcsplit({archivePath, kFolderArg}, scratch.path());
    trip.log = "arcsplit (" + std::to_string(split.exitCode) + "):\n" + split.out;
    if (split.exitCode == 0) {
        const RunResult merge =
            runArcmerge({kFolderArg, "FileList.txt", "repacked.pac"}, scratch.path());
        trip.log += "arcmerge (" + std::to_string(merge.exitCode) + "):\n" + merge.out;
        const std::string repacked = scratch / "repacked.pac";
        const bool same = exists(repacked) && readBytes(repacked) == readBytes(archivePath);
        trip.outcome = merge.exitCode == 0 && same ? kSame : kDiffers;
    } else {
        trip.outcome = kRefused;
    }
    // Removed from here, where no path of it is too long to name.
    std::error_code ec;
    fs::remove_all(kFolderArg, ec);
    return trip;
}

// ---------------------------------------------------------------------------
// The cases.

struct VerdictCase {
    std::string label;
    std::string archive;
    std::string finding;  // printed by arclist
    int outcome;          // of the real round trip, and so arclist's exit status
    bool posixNames = false;  // its names mean something else on Windows
};

void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.label; }

std::vector<VerdictCase> sameCases() {
    const std::string longPart(255, 'n');
    return {
        {"CleanWithEntriesWithoutData",
         buildArchive({file("a.txt", "xyz"), noData("gone"), file("c d", "spaced"),
                       noData("late")}),
         kSameVerdict, kSame},
        {"NoEntries", buildArchive({}), kSameVerdict, kSame},
        {"CleanWithSubfolders",
         buildArchive({file("sub/deep/x", "1"), file("top", "2"), file("sub/y", "3")}),
         "FOLDER: sub/deep\n", kSame},
        {"AliasesWithEqualData", buildArchive({file("a", "same"), file("./a", "same")}),
         kSameVerdict, kSame},
        {"DuplicatesWithEqualData", buildArchive({file("a", "same"), file("a", "same")}),
         kSameVerdict, kSame},
        // "." and ".." are resolved in the text of a name: no folder is made
        // or walked through for them, and a component climbed over is never
        // looked at.
        {"ClimbingOverAFolderResolvedInTheText", buildArchive({file("x/../a", "data")}),
         kSameVerdict, kSame},
        {"TheListClimbedOver", buildArchive({file("FileList.txt/../x", "d")}), kSameVerdict,
         kSame},
        // On Windows the whole path, before ".." is resolved, passes the 260
        // characters that a path may have there.
        {"LongComponentClimbedOver", buildArchive({file(std::string(256, 'n') + "/../a", "d")}),
         kSameVerdict, kSame, true},
        {"TheSameNameClimbedOver", buildArchive({file("a/../a", "1")}), kSameVerdict, kSame},
        {"TrailingDots", buildArchive({file("a/.", "one"), file("b/c/..", "two")}), kSameVerdict,
         kSame},
        {"DoubledAndLeadingSeparators", buildArchive({file("/d//f", "data")}),
         "FOLDER: d\n", kSame},
        {"NoDataThroughAFile", buildArchive({file("a", "data"), noData("a/b")}), kSameVerdict,
         kSame},
        {"NoDataUnderAMissingFolder", buildArchive({noData("x/../a"), noData("no/such")}),
         kSameVerdict, kSame},
        // On Windows the limit is the whole path's length, which depends on
        // the folder and is beyond the listing.
        {"ComponentOf255Bytes", buildArchive({file(longPart, "data"), file("d/" + longPart, "x")}),
         kSameVerdict, kSame, true},
        {"NoDataWithAComponentOf256Bytes", buildArchive({noData(longPart + "n")}), kSameVerdict,
         kSame},
        {"ControlByteInAFolderName", buildArchive({file("d\x01/f", "data")}),
         "FOLDER: d\\x01\n", kSame, true},
        {"BackslashEscapeSpelledInAFolderName", buildArchive({file("x\\x41/f", "data")}),
         "FOLDER: x\\x5cx41\n", kSame, true},
        // The system's limit on a whole path, with the folder argument in
        // it; "." resolved in the text never reaches the system.
        {"PathOfTheLongestLengthTheSystemOpens",
         buildArchive({file(pathOfLength(kLongestName), "data")}), kSameVerdict, kSame, true},
        {"NoDataWhoseAliasIsTooLongToOpen",
         buildArchive({file(pathOfLength(kLongestName), "data"),
                       noData("/" + pathOfLength(kLongestName))}),
         kSameVerdict, kSame, true},
        // On Windows a path is refused as spelled, past 260 characters,
        // before its dots are resolved.
        {"DotsPastTheLimitResolvedInTheText",
         buildArchive({file(repeated("./", 2046) + "ff", "data"), noData("a" + repeated("/.", 2100))}),
         kSameVerdict, kSame, true},
    };
}

std::vector<VerdictCase> differsCases() {
    const std::string two = buildArchive({file("a", "abc"), file("b", "de")});
    const uint32_t twoData = dataOffsetOf(two);
    const std::string withAbsent = buildArchive({file("a", "abc"), noData("b")});
    return {
        // The header.
        {"MagicOtherThanPack", withBytes(two, 0, "KCAP"), "NOTE: the magic is 'KCAP'", kDiffers},
        {"ArchiveSizeOtherThanTheLength",
         withBytes(two, 4, le32(static_cast<uint32_t>(two.size()) + 1)),
         "NOTE: archiveSize is", kDiffers},
        {"ReservedNotZero", withBytes(two, 8, le32(7)), "NOTE: reserved is 7", kDiffers},
        {"EndMarkerNotZero", withBytes(two, twoData - 4, le32(1)),
         "NOTE: the end marker is not four zero bytes", kDiffers},
        {"NoRoomForTheEndMarker",
         rawHeader(45, 0, 42, 1) + rawEntry("a", 0, 42, 3, 0, 0) + "abc",
         "NOTE: the directory leaves no room for the four-byte end marker", kDiffers},
        {"PaddingBeforeTheData", placed({{"a", 0, 3}}, "abc", "PAD"),
         "NOTE: 3 bytes lie between the end marker and dataOffset", kDiffers},
        {"FewerEntriesCountedThanWritten", withBytes(two, 16, le32(1)),
         "bytes lie between the end marker and dataOffset", kDiffers},
        {"DirectoryEndsInsideTheNumbers",
         rawHeader(31, 0, 31, 1) + "n" + std::string(1, '\0') + le32(7) + std::string(5, '\0'),
         "NOTE: entry 0 'n': the directory ends inside its numbers", kDiffers},
        // The data area.
        {"TrailingBytes", placed({{"a", 0, 3}}, "abcZZ"),
         "NOTE: 2 bytes at the end of the archive belong to no entry's data", kDiffers},
        {"Gap", placed({{"a", 0, 3}, {"b", 4, 2}}, "abcXde"), "(a gap lies between)", kDiffers},
        {"Overlap", placed({{"a", 0, 4}, {"b", 2, 2}}, "abcd"), "(they overlap)", kDiffers},
        {"SharedRange", placed({{"a", 0, 4}, {"b", 0, 4}}, "abcd"),
         "NOTE: entry 1 'b': its data start at offset", kDiffers},
        {"DataOutOfOrder", placed({{"a", 2, 3}, {"b", 0, 2}}, "deabc"), "(they overlap)",
         kDiffers},
        {"NoDataButAnOffset", withEntry(withAbsent, 1, Field::offset, 50),
         "NOTE: entry 1 'b': an empty file: repacked as an entry without data, offset 0, where "
         "this one has offset 50",
         kDiffers},
        {"NoDataButALength", withEntry(withAbsent, 1, Field::length, 5),
         "it has no data, but its offset is 0 and its length 5", kDiffers},
        {"EmptyFileAsArcmergeWritesIt",
         withEntry(withAbsent, 1, Field::offset, static_cast<uint32_t>(withAbsent.size())),
         "NOTE: entry 1 'b': an empty file: repacked as an entry without data", kDiffers},
        // Names that change on their way through the list.
        {"TildeInAName", buildArchive({file("a~b", "x")}),
         "which the file list gives back as a space", kDiffers},
        {"EmptyName", buildArchive({file("", "x"), noData("")}),
         "NOTE: entry 0 'DEFAULT0': it has no name of its own", kDiffers},
        {"TabInAName", buildArchive({file("a\tb", "x")}), "whitespace other than a space",
         kDiffers, true},
        {"LineFeedInAName", buildArchive({file("a\nb", "x")}),
         "NOTE: entry 0 'a\\x0ab': its name holds whitespace", kDiffers, true},
        // Two names for one file.
        {"AliasesWithOtherData", buildArchive({file("a", "one"), file("./a", "two")}),
         "NOTE: entry 0 'a': entry 1 writes the same file later with other data", kDiffers},
        {"DuplicatesWithOtherLengths", buildArchive({file("a", "one"), file("a", "three")}),
         "writes the same file later with other data", kDiffers},
        {"NoDataBesideAnEntryWithData", buildArchive({noData("./a"), file("a", "data")}),
         "NOTE: entry 0 './a': it has no data, but entry 1 writes its file", kDiffers},
        {"NoDataNamingTheList", buildArchive({file("a", "x"), noData("FileList.txt")}),
         "names the file list, which a repack takes as its data", kDiffers},
        {"NoDataWalkingToTheList", buildArchive({file("a", "x"), noData("./FileList.txt")}),
         "names the file list, which a repack takes as its data", kDiffers},
        {"NoDataNamingAFolder", buildArchive({noData("sub"), file("sub/x", "1")}),
         "names a folder, which arcmerge cannot read", kDiffers},
        {"NoDataNamingTheFolderItself", buildArchive({noData(".")}),
         "names a folder, which arcmerge cannot read", kDiffers},
        {"NoDataOutsideTheFolder", buildArchive({noData("../x")}),
         "arcmerge will refuse to read it", kDiffers},
        // One byte shorter than NoDataWhoseAliasIsTooLongToOpen: arcmerge
        // opens the file written for entry 0.
        {"NoDataWhoseAliasIsJustShortEnoughToOpen",
         buildArchive({file(pathOfLength(kLongestName - 1), "data"),
                       noData("/" + pathOfLength(kLongestName - 1))}),
         "NOTE: entry 1 '/ddd", kDiffers, true},
    };
}

std::vector<VerdictCase> refusedCases() {
    return {
        {"InvalidHeader", rawHeader(24, 0, 4, 0) + le32(0), "ERROR: Invalid archive", kRefused},
        {"DataPastTheEnd", placed({{"a", 0, 9}}, "abc"), "run past the end of the archive",
         kRefused},
        {"NameOutsideTheFolder", buildArchive({file("../x", "d")}),
         "ERROR: entry 0 '../x': it lies outside the output folder", kRefused},
        {"AbsoluteNameThatClimbs", buildArchive({file("/a/../../x", "d")}),
         "it lies outside the output folder", kRefused},
        {"TheListAsAnEntryWithData", buildArchive({file("FileList.txt", "d")}),
         "it is the path of the file list", kRefused},
        {"TheListSpelledOtherwise", buildArchive({file("x/../FileList.txt", "d")}),
         "it is the path of the file list", kRefused},
        {"TheListAsANeededFolder", buildArchive({file("FileList.txt/x", "d")}),
         "where the file list goes, so the list cannot be written", kRefused},
        {"TheFolderItself", buildArchive({file(".", "d")}), "names a folder, not a file",
         kRefused},
        {"TrailingSeparator", buildArchive({file("a/", "d")}), "ends in a separator", kRefused},
        {"ComponentOf256Bytes", buildArchive({file(std::string(256, 'n'), "d")}),
         "a component of its name is longer than 255 bytes", kRefused},
        {"FileWhereAFolderIsNeeded", buildArchive({file("a", "1"), file("a/b", "2")}),
         "ERROR: entry 0 'a': its file is the folder 'a' that entry 1 needs", kRefused},
        {"PathOneByteTooLong", buildArchive({file(pathOfLength(kLongestName + 1), "data")}),
         "': arcsplit could not write it: path too long", kRefused, true},
        {"DeepNameOf64KB", buildArchive({file(repeated("a/", 32000) + "x", "data")}),
         "': arcsplit could not write it: path too long", kRefused, true},
        {"RefusalOutweighsNotes",
         withBytes(buildArchive({file("a", "x"), file(".", "y")}), 8, le32(1)),
         "NOTE: reserved is 1", kRefused},
    };
}

class ArclistVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(ArclistVerdict, EqualsTheRealRoundTrip) {
    const VerdictCase& c = GetParam();
#ifdef _WIN32
    if (c.posixNames) GTEST_SKIP() << "its names are spelled for POSIX systems";
#endif
    TempDir scratch;
    const std::string archivePath = scratch / "archive.pac";
    writeBytes(archivePath, c.archive);

    const RunResult listed = runArclist({archivePath, kFolderArg});
    EXPECT_EQ(listed.err, "");
    EXPECT_NE(listed.out.find(c.finding), std::string::npos) << listed.out;
    // arclist writes nothing.
    EXPECT_EQ(listFolder(scratch.path()), std::vector<std::string>{"archive.pac"});

    const RoundTrip trip = roundTrip(scratch, archivePath, folderLines(listed.out));
    EXPECT_EQ(trip.outcome, c.outcome) << trip.log;
    EXPECT_EQ(listed.exitCode, trip.outcome) << "arclist:\n" << listed.out << trip.log;
}

std::string caseName(const ::testing::TestParamInfo<VerdictCase>& info) {
    return info.param.label;
}

INSTANTIATE_TEST_SUITE_P(Same, ArclistVerdict, ::testing::ValuesIn(sameCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Differs, ArclistVerdict, ::testing::ValuesIn(differsCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Refused, ArclistVerdict, ::testing::ValuesIn(refusedCases()), caseName);

#ifdef _WIN32
// A double-byte character of the ANSI code page, or an empty string in a
// code page of single bytes.
std::string doubleByteCharacter() {
    for (const wchar_t* candidate : {L"\u4e9c", L"\uac02", L"\uac00"}) {
        const std::string bytes = inCodePage(candidate);
        if (bytes.size() == 2) return bytes;
    }
    return std::string();
}

// A double-byte character of the ANSI code page whose second byte is 0x7E,
// the byte of '~' (in 932: U+30DF, U+5186); empty where there is none.
std::string characterEndingInTildeByte() {
    for (const wchar_t* candidate : {L"\u30df", L"\u5186"}) {
        const std::string bytes = inCodePage(candidate);
        if (bytes.size() == 2 && bytes[1] == '~') return bytes;
    }
    return std::string();
}

// Names read in the ANSI code page that the tests run in (CI runs them in
// 1252, the default, and in 932, 1251 and 949): each case is made of the
// characters that the code page has, and left out where it has none.
std::vector<VerdictCase> codePageCases() {
    std::vector<VerdictCase> cases;
    // Every letter of the code page is compared without regard to case, as
    // the file system compares names.
    const std::pair<const wchar_t*, const wchar_t*> letters[] = {
        {L"\u00c9", L"\u00e9"}, {L"\u0416", L"\u0436"}, {L"\uff21", L"\uff41"}, {L"\u03a9", L"\u03c9"}};
    int count = 0;
    for (const auto& [upper, lower] : letters) {
        const std::string a = inCodePage(upper);
        const std::string b = inCodePage(lower);
        if (a.empty() || b.empty()) continue;
        const std::string label = "LettersDifferingInCase" + std::to_string(++count);
        cases.push_back({label, buildArchive({file(a + ".txt", "one"), file(b + ".txt", "two")}),
                         "writes the same file later with other data", kDiffers});
        cases.push_back({label + "SameData",
                         buildArchive({file("d" + a + "/x", "1"), file("d" + b + "/y", "2")}),
                         kSameVerdict, kSame});
    }
    // Folder names as Windows makes them: one trailing dot is dropped, a
    // name of dots, or one that still ends in a dot or a space, is one no
    // folder can have.
    cases.push_back({"ThreeDotsAsAFolder", buildArchive({file("sub\\...\\y1", "d")}),
                     "which cannot be made", kRefused});
    cases.push_back({"FolderEndingInASpace", buildArchive({file("sub \\x", "d"), file("sub\\y", "e")}),
                     "which cannot be made", kRefused});
    cases.push_back({"FolderEndingInADot", buildArchive({file("sub.\\x", "d")}), "FOLDER: sub.",
                     kSame});
    cases.push_back({"LastComponentEndingInDotsAndSpaces",
                     buildArchive({file("a. .", "one"), file("a", "two")}),
                     "writes the same file later with other data", kDiffers});
    // Ports numbered with a superscript digit are devices, in every code
    // page that has the digit.
    const std::string port = inCodePage(L"COM\u00b9");
    if (!port.empty()) {
        cases.push_back({"SuperscriptPort", buildArchive({file(port, "d")}),
                         "it lies outside the output folder", kRefused});
    }
    // Double-byte code pages: a lead byte without its second byte is no
    // character; a second byte of 0x5C is no separator; two byte spellings
    // of one character are one name.
    const char lone[] = "x\x81";
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, lone, 2, nullptr, 0) == 0) {
        cases.push_back({"LeadByteAlone", buildArchive({file(lone, "d")}),
                         "it cannot be named on this system", kRefused});
    }
    // Windows counts a name in UTF-16 units: a double-byte character is one.
    const std::string wide = doubleByteCharacter();
    if (!wide.empty()) {
        cases.push_back({"ComponentOf128DoubleByteCharacters",
                         buildArchive({file(repeated(wide, 128), "data")}), kSameVerdict, kSame});
        cases.push_back({"ComponentOf255DoubleByteCharacters",
                         buildArchive({file(repeated(wide, 255), "data")}), kSameVerdict, kSame});
        cases.push_back({"FolderOf128DoubleByteCharacters",
                         buildArchive({file(repeated(wide, 128) + "\\f", "data")}),
                         "FOLDER: " + repeated(wide, 128) + "\n", kSame});
        cases.push_back({"ComponentOf256DoubleByteCharacters",
                         buildArchive({file(repeated(wide, 256), "data")}),
                         "a component of its name is longer than 255 bytes", kRefused});
        // One character more than a name may have is no name, never the file
        // of the name it begins with.
        cases.push_back({"NoDataWithAComponentOf256DoubleByteCharacters",
                         buildArchive({file(repeated(wide, 255), "data"),
                                       noData(repeated(wide, 256))}),
                         kSameVerdict, kSame});
    }
    // The list swaps ' ' and '~' by characters: the second byte of a
    // double-byte character is never a '~', a '~' of its own still is.
    const std::string tildeByte = characterEndingInTildeByte();
    if (!tildeByte.empty()) {
        cases.push_back({"SecondByteOfTilde",
                         buildArchive({file(tildeByte + tildeByte + ".txt", "one"),
                                       file("d" + tildeByte + "/" + tildeByte, "two")}),
                         kSameVerdict, kSame});
        cases.push_back({"SpaceAfterASecondByteOfTilde",
                         buildArchive({file(tildeByte + " " + tildeByte, "one")}), kSameVerdict,
                         kSame});
        cases.push_back({"TildeAfterASecondByteOfTilde",
                         buildArchive({file(tildeByte + "~x", "one")}),
                         "which the file list gives back as a space", kDiffers});
    }
    if (GetACP() == 932) {
        // A FOLDER line shows a double-byte character whole, its second
        // byte 0x5C too, so that the folder it names is made.
        cases.push_back({"FolderWithABackslashInsideACharacter",
                         buildArchive({file("\x95\\x41/f", "data")}), "FOLDER: \x95\\x41\n",
                         kSame});
        cases.push_back({"SeparatorByteInsideACharacter",
                         buildArchive({file("a\x95\\b\\..\\FileList.txt", "d")}),
                         "it is the path of the file list", kRefused});
        cases.push_back({"TwoSpellingsOfOneCharacter",
                         buildArchive({file("\x87\x90", "one"), file("\x81\xE0", "two")}),
                         "writes the same file later with other data", kDiffers});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(CodePage, ArclistVerdict, ::testing::ValuesIn(codePageCases()), caseName);
#endif

#ifndef _WIN32
// The longest path on Linux as the README and arclist's manual page give it
// ("N bytes or more" refused, the NUL counted in N when "with its NUL" or
// "counting the NUL" follows; "M bytes is the longest") is where the tools
// stop: the longest path said to work unpacks and repacks, and arclist says
// so; one byte more is refused by both.
TEST(DocumentedPathLimit, IsWhereTheToolsStop) {
    for (const char* doc : {"README.md", "man/arclist.1"}) {
        SCOPED_TRACE(doc);
        const std::string text = std::regex_replace(
            readBytes(std::string(ARCTOOLS_SOURCE_DIR) + "/" + doc), std::regex("\\s+"), " ");
        std::smatch found;
        ASSERT_TRUE(std::regex_search(
            text, found,
            std::regex("(\\d+) bytes or more( with its NUL|( on Linux)?, counting the NUL)?")))
            << "the limit is not stated";
        const std::size_t refused = std::stoul(found[1]) - (found[2].matched ? 1 : 0);
        if (std::regex_search(text, found, std::regex("(\\d+) bytes is the longest"))) {
            EXPECT_EQ(std::stoul(found[1]), refused - 1);
        }
        for (const std::size_t length : {refused - 1, refused}) {
            SCOPED_TRACE(length);
            TempDir scratch;
            const std::string archivePath = scratch / "archive.pac";
            writeBytes(archivePath, buildArchive({file(pathOfLength(length - (sizeof kFolderArg - 1)),
                                                       "data")}));
            const RunResult listed = runArclist({archivePath, kFolderArg}, scratch.path());
            const RoundTrip trip = roundTrip(scratch, archivePath, folderLines(listed.out));
            const int expected = length < refused ? kSame : kRefused;
            EXPECT_EQ(trip.outcome, expected) << trip.log;
            EXPECT_EQ(listed.exitCode, expected) << listed.out;
        }
    }
}
#endif

// An archive that arcmerge itself wrote, from files with every byte value,
// spaces in names, a subfolder and a missing file, comes back byte for byte.
TEST(ArclistVerdictOnArcmergeOutput, IsZeroAndTheRoundTripAgrees) {
    TempDir scratch;
    const std::string in = scratch / "in/";
    fs::create_directories(in + "sub");
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    writeBytes(in + "bytes", bytes);
    writeBytes(in + "sub/c d", "spaced");
    writeBytes(in + "FileList.txt",
               "bytes 4294967295 0 1\nsub/c~d 1 2 3\nmissing 7 8 9\n");
    const std::string archivePath = scratch / "archive.pac";
    ASSERT_EQ(runArcmerge({in, "FileList.txt", archivePath}).exitCode, 0);

    const RunResult listed = runArclist({archivePath, kFolderArg});
    EXPECT_NE(listed.out.find("real length: " + std::to_string(readBytes(archivePath).size()) +
                              "\nFOLDER: sub\n     index"),
              std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find("Totals: 3 entries, 2 with data (262 bytes), 1 without data, "
                              "1 folder needed, 0 errors, 0 notes\n" +
                              std::string(kSameVerdict)),
              std::string::npos)
        << listed.out;
    const RoundTrip trip = roundTrip(scratch, archivePath, folderLines(listed.out));
    EXPECT_EQ(trip.outcome, kSame) << trip.log;
    EXPECT_EQ(listed.exitCode, trip.outcome) << listed.out << trip.log;
}

}  // namespace
