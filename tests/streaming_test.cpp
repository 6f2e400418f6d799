// The streaming data path, through the real programs on real files: entries
// are copied straight from the archive file, and inputs straight to their
// place in the output, so the tools must cope with a file that is both read
// and written in one run, with a file that shrinks or fails while it is
// copied, and with partial, interrupted or refused transfers. The system's
// misbehaviour is injected by a small library loaded into the tool with
// LD_PRELOAD (tests/fault_shim). Each case checks standard output byte for
// byte, the exit status and the bytes of every file; the expected archives
// and files come from the fixtures, never from the product code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

constexpr uint64_t kMiB = 1u << 20;


std::string adding(const std::string& name) { return "Adding file " + name + " to archive\n"; }

std::string shortRead(const std::string& path, uint64_t got, uint64_t wanted,
                      const std::string& reason = std::string()) {
    return "ERROR: Could not load file '" + path + "': read " + std::to_string(got) + " of " +
           std::to_string(wanted) + " bytes" + (reason.empty() ? "" : ": " + reason) + "\n";
}

// Where the data of entry `index` start in buildArchive(entries).
uint64_t dataPosition(const std::vector<FixtureEntry>& entries, std::size_t index) {
    uint64_t position = 24;
    for (const FixtureEntry& e : entries) position += e.name.size() + 21;
    for (std::size_t i = 0; i < index; ++i) {
        if (!entries[i].absent) position += entries[i].data.size();
    }
    return position;
}

// The file list arcsplit writes for `entries`.
std::string listOf(const std::vector<FixtureEntry>& entries) {
    std::string list;
    for (const FixtureEntry& e : entries) {
        std::string name = e.name;
        for (char& c : name) {
            if (c == ' ') c = '~';
        }
        list += name + " " + std::to_string(e.opaque1) + " " + std::to_string(e.opaque2) + " " +
                std::to_string(e.opaque3) + "\n";
    }
    return textFileBytes(list);
}

void expectFiles(const TempDir& dir, const std::map<std::string, std::string>& files) {
    for (const auto& [path, bytes] : files) {
        ASSERT_TRUE(exists(dir / path)) << path;
        const std::string actual = readBytes(dir / path);
        // A mismatch of several MiB is not worth printing byte by byte.
        EXPECT_EQ(actual.size(), bytes.size()) << path;
        EXPECT_TRUE(actual == bytes) << path << " differs";
    }
}

// A link made for a case; false (with the reason in `why`) where the file
// system or platform has no such link.
bool makeLink(bool symbolic, const std::string& target, const std::string& link,
              std::string& why) {
    if (symbolic) return makeSymbolicLink(target, link, why);
    std::error_code ec;
    fs::create_hard_link(target, link, ec);
    if (ec) why = ec.message();
    return !ec;
}

// --------------------------------------------------- the archive as an output

// arcsplit while the run writes into the archive it reads: an entry or the
// file list that is the archive (by its own path, a hard link or a symbolic
// link). The archive's file is rewritten, and every entry still gets the
// bytes the archive held when the run started.
struct SplitCase {
    const char* name;
    // Writes the archive (and links) into the scratch folder; out/ exists.
    std::function<void(const TempDir&, const std::string& archive, std::string& skip)> setup;
    std::vector<std::string> args;
    std::vector<FixtureEntry> entries;
    std::map<std::string, std::string> files;  // every file that must hold these bytes
    bool archiveKept = false;                  // the archive ends as it began
};

const std::string kFirst = patternBytes(70000, 1);
const std::string kSelf = patternBytes(3000, 2);  // shorter than the archive it replaces
const std::string kLast = patternBytes(2 * kMiB + 11, 3);

std::vector<FixtureEntry> selfEntries(const std::string& selfName) {
    return {{"first", kFirst, 1, 2, 3}, {selfName, kSelf, 4, 5, 6}, {"last", kLast, 7, 8, 9}};
}

std::vector<FixtureEntry> listEntries() {
    return {{"a", kFirst, 1, 2, 3}, {"b c", kLast, 4, 5, 6}};
}

std::string splitOutput(const std::string& archive, const std::vector<FixtureEntry>& entries) {
    std::string out = "Opened file " + archive + "\n";
    for (const FixtureEntry& e : entries) out += "Extracting: " + e.name + "\n";
    return out;
}

std::vector<SplitCase> splitCases() {
    auto plain = [](const TempDir& d, const std::string& archive, std::string&) {
        writeBytes(d / "in.pac", archive);
    };
    auto linked = [](bool symbolic, const std::string& link, const std::string& target) {
        return [=](const TempDir& d, const std::string& archive, std::string& skip) {
            writeBytes(d / "in.pac", archive);
            std::string why;
            // A symbolic link's target is relative to the link's folder.
            if (!makeLink(symbolic, symbolic ? target : d / target, d / link, why)) {
                skip = "cannot make " + link + ": " + why;
            }
        };
    };
    return {
        {"EntryNamedLikeTheArchive",
         [](const TempDir& d, const std::string& archive, std::string&) {
             writeBytes(d / "out/self.pac", archive);
         },
         {"out/self.pac", "out/"},
         selfEntries("self.pac"),
         {{"out/first", kFirst}, {"out/self.pac", kSelf}, {"out/last", kLast}}},
        {"EntryThatIsAHardLinkToTheArchive", linked(false, "out/link", "in.pac"),
         {"in.pac", "out/"},
         selfEntries("link"),
         {{"out/first", kFirst}, {"out/link", kSelf}, {"in.pac", kSelf}, {"out/last", kLast}}},
        // A symbolic link at an entry's path is replaced by the entry's file:
        // the archive it led to is left alone.
        {"EntryThatIsASymbolicLinkToTheArchive", linked(true, "out/link", "../in.pac"),
         {"in.pac", "out/"},
         selfEntries("link"),
         {{"out/first", kFirst}, {"out/link", kSelf}, {"out/last", kLast}},
         true},
        // The second time the archive is met, its first copy in memory serves.
        {"TwoEntriesThatAreTheArchive",
         [](const TempDir& d, const std::string& archive, std::string& skip) {
             writeBytes(d / "in.pac", archive);
             std::string why;
             if (!makeLink(false, d / "in.pac", d / "out/one", why) ||
                 !makeLink(false, d / "in.pac", d / "out/two", why)) {
                 skip = "cannot make the links: " + why;
             }
         },
         {"in.pac", "out/"},
         {{"first", kFirst, 1, 2, 3},
          {"one", kSelf, 4, 5, 6},
          {"two", kSelf + "2", 7, 8, 9},
          {"last", kLast, 0, 0, 0}},
         {{"out/first", kFirst}, {"in.pac", kSelf + "2"}, {"out/last", kLast}}},
        {"FileListThatIsTheArchive",
         [](const TempDir& d, const std::string& archive, std::string&) {
             writeBytes(d / "out/FileList.txt", archive);
         },
         {"out/FileList.txt", "out/"},
         listEntries(),
         {{"out/FileList.txt", listOf(listEntries())}, {"out/a", kFirst}, {"out/b c", kLast}}},
        {"FileListThatIsAHardLinkToTheArchive", linked(false, "out/FileList.txt", "in.pac"),
         {"in.pac", "out/"},
         listEntries(),
         {{"in.pac", listOf(listEntries())}, {"out/a", kFirst}, {"out/b c", kLast}}},
        // Files that are not the archive are emptied before they are written:
        // nothing of their longer old content survives.
        {"LongerUnrelatedFilesAreReplaced",
         [=](const TempDir& d, const std::string& archive, std::string& skip) {
             plain(d, archive, skip);
             writeBytes(d / "out/a", std::string(kFirst.size() + 5000, 'z'));
             writeBytes(d / "out/FileList.txt", std::string(4000, 'l'));
         },
         {"in.pac", "out/"},
         listEntries(),
         {{"out/FileList.txt", listOf(listEntries())}, {"out/a", kFirst}, {"out/b c", kLast}}},
    };
}

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class ArchiveRewrittenByArcsplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ArchiveRewrittenByArcsplit, EveryEntryGetsTheArchivesOriginalBytes) {
    const SplitCase& c = GetParam();
    TempDir dir;
    fs::create_directory(dir / "out");
    std::string skip;
    c.setup(dir, buildArchive(c.entries), skip);
    if (!skip.empty()) GTEST_SKIP() << skip;

    const RunResult r = runArcsplit(c.args, dir.path());
    EXPECT_EQ(r.out, splitOutput(c.args[0], c.entries));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
    expectFiles(dir, c.files);
    if (c.archiveKept) {
        EXPECT_TRUE(readBytes(dir / c.args[0]) == buildArchive(c.entries));
        for (const auto& file : c.files) EXPECT_FALSE(fs::is_symlink(dir / file.first)) << file.first;
    }
    if (c.files.count("out/FileList.txt") == 0) {
        EXPECT_EQ(readBytes(dir / "out/FileList.txt"), listOf(c.entries));
    }
}

INSTANTIATE_TEST_SUITE_P(Streaming, ArchiveRewrittenByArcsplit, ::testing::ValuesIn(splitCases()),
                         [](const ::testing::TestParamInfo<SplitCase>& info) {
                             return std::string(info.param.name);
                         });

// --------------------------------------------------- the output as an input

// arcmerge with its own output among the listed files, under every spelling
// that reaches it: the output is replaced only when the new archive is
// complete, so each such entry holds the output as it was before the run, and
// every name of the output (a hard link too) then holds the new archive.
TEST(OutputListedAsAnInput, HoldsTheOutputAsItWasBeforeTheRun) {
    struct Case {
        const char* spelling;
        const char* link;  // "hard", "symbolic" or nullptr
    };
    const std::vector<Case> cases = {
        {"out.pac", nullptr},    {"./out.pac", nullptr}, {"sub/../out.pac", nullptr},
        {"symbolic", "symbolic"}, {"hard", "hard"},
    };
    const std::string a = patternBytes(3 * kMiB + 7, 4);
    const std::string b = patternBytes(5000, 5);
    std::string unavailable;  // links this system could not make
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spelling);
        TempDir dir;
        fs::create_directories(dir / "in/sub");
        writeBytes(dir / "in/a", a);
        writeBytes(dir / "in/b", b);
        // An old output, longer than the new one's start, that the run replaces.
        const std::string old = patternBytes(4 * kMiB, 6);
        writeBytes(dir / "in/out.pac", old);
        if (c.link != nullptr) {
            std::string why;
            const bool symbolic = std::string(c.link) == "symbolic";
            if (!makeLink(symbolic, symbolic ? "out.pac" : dir / "in/out.pac",
                          dir / ("in/" + std::string(c.spelling)), why)) {
                unavailable += std::string(" ") + c.link + " (" + why + ")";
                continue;
            }
        }
        const std::string self = c.spelling;
        writeBytes(dir / "in/FileList.txt",
                   self + " 9 9 9\na 1 2 3\n" + self + " 4 5 6\nb 7 8 9\n" + self + " 1 1 1\n");

        const RunResult r = runArcmerge({"in/", "FileList.txt", "in/out.pac"}, dir.path());
        EXPECT_EQ(r.out, "Opened file in/FileList.txt\n" + adding(self) + adding("a") +
                             adding(self) + adding("b") + adding(self));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exitCode, 0);
        const std::string expected = buildArchive({{self, old, 9, 9, 9},
                                                   {"a", a, 1, 2, 3},
                                                   {self, old, 4, 5, 6},
                                                   {"b", b, 7, 8, 9},
                                                   {self, old, 1, 1, 1}});
        const std::string archive = readBytes(dir / "in/out.pac");
        EXPECT_EQ(archive.size(), expected.size());
        EXPECT_TRUE(archive == expected) << "archive differs";
        if (c.link != nullptr) {
            EXPECT_TRUE(readBytes(dir / ("in/" + self)) == expected) << "the link's file differs";
        }
    }
    if (!unavailable.empty()) GTEST_SKIP() << "links not tested:" << unavailable;
}

// --------------------------------------------- devices, without a real length

#ifdef __linux__
// A listed device that measures 0 bytes, though reading it never ends, adds
// an entry without data: nothing is read from it, and the run succeeds.
TEST(ListedDevice, MeasuringZeroBytesAddsAnEmptyEntry) {
    TempDir dir;
    fs::create_directory(dir / "in");
    writeBytes(dir / "in/a", "alpha");
    fs::create_symlink("/dev/zero", dir / "in/zero");
    fs::create_symlink("/dev/urandom", dir / "in/random");
    writeBytes(dir / "in/FileList.txt", "a 1 2 3\nzero 4 5 6\nrandom 7 8 9\na 0 0 0\n");
    const RunResult r = runArcmerge({"in/", "FileList.txt", "out.pac"}, dir.path());
    EXPECT_EQ(r.out, "Opened file in/FileList.txt\n" + adding("a") + adding("zero") +
                         adding("random") + adding("a"));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(readBytes(dir / "out.pac"),
              buildArchive({{"a", "alpha", 1, 2, 3},
                            {"zero", "", 4, 5, 6},
                            {"random", "", 7, 8, 9},
                            {"a", "alpha", 0, 0, 0}}));
}

// A full device in the middle of a copy larger than the copy buffer: one
// error line, no success, and the run goes on (arcsplit) or stops (arcmerge).
TEST(FullDevice, DuringACopyOfSeveralMiB) {
    if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const std::string big = patternBytes(9 * kMiB + 3, 7);
    TempDir dir;
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    writeBytes(dir / "in/big", big);
    writeBytes(dir / "in/c", "gamma");
    writeBytes(dir / "in/FileList.txt", "big 1 2 3\nc 4 5 6\n");
    // The entry reaches /dev/full through a folder link in the output folder.
    writeBytes(dir / "in.pac",
               buildArchive({{"dev/full", big, 1, 2, 3}, {"c", "gamma", 4, 5, 6}}));
    fs::create_directory_symlink("/dev", dir / "out/dev");

    const RunResult split = runArcsplit({"in.pac", "out/"}, dir.path());
    EXPECT_EQ(split.out,
              "Opened file in.pac\nExtracting: dev/full\n"
              "ERROR: Could not save file 'out/dev/full'\nExtracting: c\n");
    EXPECT_EQ(split.exitCode, 255);
    EXPECT_EQ(readBytes(dir / "out/c"), "gamma");
    EXPECT_EQ(readBytes(dir / "out/FileList.txt"), textFileBytes("dev/full 1 2 3\nc 4 5 6\n"));

    const RunResult merge = runArcmerge({"in/", "FileList.txt", "/dev/full"}, dir.path());
    EXPECT_EQ(merge.out, "Opened file in/FileList.txt\n" + adding("big") +
                             "ERROR: Could not open archive file '/dev/full'\n");
    EXPECT_EQ(merge.exitCode, 255);
}
#endif

// ------------------------------------------------------------ injected faults

// How the fault library is to misbehave (see tests/fault_shim/fault_shim.cpp).
struct Fault {
    std::string path;           // pattern for the resolved path of the file
    std::string side = "read";  // "read" or "write"
    std::string mode = "none";  // fail, end, short, eintr or none
    uint64_t from = 0;          // the positions the mode applies to
    uint64_t to = UINT64_MAX;
    uint64_t chunk = 0;         // the largest transfer in "short" mode
    std::string noCopy;         // the error copy_file_range fails with, if any,
    uint64_t noCopyFrom = 0;    // from this position on
};

Fault makeFault(const std::string& path, const std::string& side, const std::string& mode,
                uint64_t from, uint64_t to = UINT64_MAX, uint64_t chunk = 0,
                const std::string& noCopy = std::string(), uint64_t noCopyFrom = 0) {
    return {path, side, mode, from, to, chunk, noCopy, noCopyFrom};
}

// Why the fault library cannot be used here, or an empty string.
std::string shimUnavailable() {
#ifndef ARCTOOLS_FAULT_SHIM
    return "the fault library is built for Linux only";
#else
    if (!fs::exists("/proc/self/fd")) return "no /proc/self/fd to find a descriptor's path";
    return std::string();
#endif
}

Environment shimEnvironment(const Fault& fault, const std::string& report) {
#ifdef ARCTOOLS_FAULT_SHIM
    Environment env = preloading(ARCTOOLS_FAULT_SHIM);
#else
    Environment env;
#endif
    env.emplace_back("FAULT_SHIM_PATH", fault.path);
    env.emplace_back("FAULT_SHIM_SIDE", fault.side);
    env.emplace_back("FAULT_SHIM_MODE", fault.mode);
    env.emplace_back("FAULT_SHIM_FROM", std::to_string(fault.from));
    if (fault.to != UINT64_MAX) env.emplace_back("FAULT_SHIM_TO", std::to_string(fault.to));
    if (fault.chunk != 0) env.emplace_back("FAULT_SHIM_CHUNK", std::to_string(fault.chunk));
    if (!fault.noCopy.empty()) {
        env.emplace_back("FAULT_SHIM_NOCOPY", fault.noCopy);
        env.emplace_back("FAULT_SHIM_NOCOPY_FROM", std::to_string(fault.noCopyFrom));
    }
    env.emplace_back("FAULT_SHIM_REPORT", report);
    return env;
}

// Runs a tool with the fault library and checks that it changed some calls
// (otherwise the case would prove nothing).
RunResult runWithFault(bool split, const std::vector<std::string>& args, const TempDir& dir,
                       const Fault& fault) {
    TempDir reportDir;
    const std::string report = reportDir / "report";
    const Environment env = shimEnvironment(fault, report);
    const RunResult r =
        split ? runArcsplit(args, dir.path(), env) : runArcmerge(args, dir.path(), env);
    EXPECT_TRUE(exists(report)) << "the fault library did not report";
    if (exists(report)) {
        EXPECT_GT(std::stoul(readBytes(report)), 0u) << "no call was changed";
    }
    return r;
}

// The files of every injected case: a small entry, one of several MiB (more
// than two rounds of the copy buffer) and another small one.
const std::string kSmallA = patternBytes(1000, 11);
const std::string kBig = patternBytes(9 * kMiB + 123, 12);
const std::string kSmallC = patternBytes(1500, 13);  // much shorter than what a cut big leaves

std::vector<FixtureEntry> faultEntries() {
    return {{"a", kSmallA, 1, 2, 3}, {"big", kBig, 4, 5, 6}, {"c", kSmallC, 7, 8, 9}};
}

void faultSetup(const TempDir& dir) {
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    writeBytes(dir / "in.pac", buildArchive(faultEntries()));
    writeBytes(dir / "in/a", kSmallA);
    writeBytes(dir / "in/big", kBig);
    writeBytes(dir / "in/c", kSmallC);
    writeBytes(dir / "in/FileList.txt", "a 1 2 3\nbig 4 5 6\nc 7 8 9\n");
}

// Where the big entry's data start in in.pac.
uint64_t bigStart() { return dataPosition(faultEntries(), 1); }

// What a read of the big entry that stops `got` bytes in leaves behind.
struct ReadFault {
    const char* name;
    Fault fault;          // for arcsplit; arcmerge gets the same relative to in/big
    uint64_t got;         // bytes of the big entry read before the fault
    const char* reason;   // appended to the line, or ""
    bool archiveShrank;   // the fault lasts to the end: c is cut off too
};

std::vector<ReadFault> readFaults() {
    const uint64_t start = bigStart();
    const uint64_t at = 3 * kMiB + 5;
    const uint64_t late = 8 * kMiB + 77;  // in the third round of the copy buffer
    return {
        {"ReadFails", makeFault("*/in.pac", "read", "fail", start + at, start + at + 1), at,
         "Input/output error", false},
        {"ReadFailsAtTheFirstByte", makeFault("*/in.pac", "read", "fail", start, start + 1), 0,
         "Input/output error", false},
        {"SourceEnds", makeFault("*/in.pac", "read", "end", start + at, start + at + 1), at, "",
         false},
        {"ReadFailsInTheCopyBuffer",
         makeFault("*/in.pac", "read", "fail", start + late, start + late + 1, 0, "EXDEV"), late,
         "Input/output error", false},
        {"SourceEndsInTheCopyBuffer",
         makeFault("*/in.pac", "read", "end", start + late, start + late + 1, 0, "EINVAL"), late,
         "", false},
        {"ArchiveShrinks", makeFault("*/in.pac", "read", "end", start + at), at, "", true},
    };
}

void PrintTo(const ReadFault& c, std::ostream* os) { *os << c.name; }

class ReadFaultDuringACopy : public ::testing::TestWithParam<ReadFault> {
protected:
    void SetUp() override {
        const std::string why = shimUnavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        faultSetup(dir_);
    }
    TempDir dir_;
};

// arcsplit: the entry's line, then the archive's short read; the entry's file
// holds exactly the bytes read, the later entries and the list are written.
TEST_P(ReadFaultDuringACopy, ArcsplitReportsTheArchiveAndInventsNoByte) {
    const ReadFault& c = GetParam();
    const RunResult r = runWithFault(true, {"in.pac", "out/"}, dir_, c.fault);
    std::string out = "Opened file in.pac\nExtracting: a\nExtracting: big\n" +
                      shortRead("in.pac", c.got, kBig.size(), c.reason) + "Extracting: c\n";
    if (c.archiveShrank) out += shortRead("in.pac", 0, kSmallC.size());
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 255);
    expectFiles(dir_, {{"out/a", kSmallA},
                       {"out/big", kBig.substr(0, c.got)},
                       {"out/c", c.archiveShrank ? "" : kSmallC},
                       {"out/FileList.txt", listOf(faultEntries())}});
}

// arcmerge: the input's short read (for the shrinking case, the input
// shrinks); its entry stays without data, and the archive is exactly the one
// without that file.
TEST_P(ReadFaultDuringACopy, ArcmergeKeepsTheEntryWithoutData) {
    const ReadFault& c = GetParam();
    Fault fault = c.fault;
    fault.path = "*/in/big";
    fault.from -= bigStart();
    if (fault.to != UINT64_MAX) fault.to -= bigStart();
    const RunResult r = runWithFault(false, {"in/", "FileList.txt", "out.pac"}, dir_, fault);
    EXPECT_EQ(r.out, "Opened file in/FileList.txt\n" + adding("a") + adding("big") +
                         shortRead("in/big", c.got, kBig.size(), c.reason) + adding("c"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 255);
    std::vector<FixtureEntry> entries = faultEntries();
    entries[1].absent = true;
    expectFiles(dir_, {{"out.pac", buildArchive(entries)}});
}

INSTANTIATE_TEST_SUITE_P(Streaming, ReadFaultDuringACopy, ::testing::ValuesIn(readFaults()),
                         [](const ::testing::TestParamInfo<ReadFault>& info) {
                             return std::string(info.param.name);
                         });

class WriteFaultDuringACopy : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = shimUnavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        faultSetup(dir_);
    }
    TempDir dir_;
};

// arcsplit: the entry cannot be saved; the file holds what was written
// before the failure, never more, and the run goes on.
TEST_F(WriteFaultDuringACopy, ArcsplitReportsTheEntryAndGoesOn) {
    for (const char* noCopy : {"", "EXDEV"}) {
        SCOPED_TRACE(*noCopy != '\0' ? "through the copy buffer" : "kernel copy");
        const uint64_t at = 5 * kMiB + 3;
        const RunResult r =
            runWithFault(true, {"in.pac", "out/"}, dir_,
                         makeFault("*/out/big", "write", "fail", at, UINT64_MAX, 0, noCopy));
        EXPECT_EQ(r.out,
                  "Opened file in.pac\nExtracting: a\nExtracting: big\n"
                  "ERROR: Could not save file 'out/big'\nExtracting: c\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exitCode, 255);
        expectFiles(dir_, {{"out/a", kSmallA},
                           {"out/big", kBig.substr(0, at)},
                           {"out/c", kSmallC},
                           {"out/FileList.txt", listOf(faultEntries())}});
    }
}

// arcmerge: the archive cannot be written (a full disk); the run stops there
// and the archive it was to replace is left exactly as it was, with nothing
// beside it.
TEST_F(WriteFaultDuringACopy, ArcmergeStopsWithTheArchiveErrorAndKeepsTheOldArchive) {
    const uint64_t at = dataPosition(faultEntries(), 1) + 2 * kMiB + 1;
    for (const char* noCopy : {"", "EOPNOTSUPP"}) {
        SCOPED_TRACE(*noCopy != '\0' ? "through the copy buffer" : "kernel copy");
        const std::string previous = patternBytes(100000, 77);
        writeBytes(dir_ / "out.pac", previous);
        const std::vector<std::string> before = listFolder(dir_.path());
        const RunResult r =
            runWithFault(false, {"in/", "FileList.txt", "out.pac"}, dir_,
                         makeFault("*/out.pac*", "write", "fail", at, UINT64_MAX, 0, noCopy));
        EXPECT_EQ(r.out, "Opened file in/FileList.txt\n" + adding("a") + adding("big") +
                             "ERROR: Could not open archive file 'out.pac'\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_TRUE(readBytes(dir_ / "out.pac") == previous) << "the old archive changed";
        EXPECT_EQ(listFolder(dir_.path()), before);
    }
}

// Partial transfers, interrupted calls and a kernel that refuses to copy, on
// either side: the tools go on until every byte has moved, and the result is
// exactly that of an undisturbed run.
struct Disturbance {
    const char* name;
    std::string side, mode;
    uint64_t chunk;
    std::string noCopy;
    uint64_t noCopyFrom;
};

std::vector<Disturbance> disturbances() {
    return {
        {"PartialReads", "read", "short", 65537, "", 0},
        {"PartialWrites", "write", "short", 65537, "", 0},
        {"InterruptedReads", "read", "eintr", 0, "", 0},
        {"InterruptedWrites", "write", "eintr", 0, "", 0},
        {"CopyRefusedAcrossFileSystems", "read", "none", 0, "EXDEV", 0},
        {"CopyRefusedForTheFile", "write", "none", 0, "EINVAL", 0},
        {"CopyNotInTheKernel", "read", "none", 0, "ENOSYS", 0},
        {"CopyNotSupported", "write", "none", 0, "EOPNOTSUPP", 0},
        // The kernel copies the first MiB, then the buffer takes over.
        {"CopyRefusedHalfWay", "read", "none", 0, "EXDEV", 1 * kMiB + 9},
        {"PartialReadsIntoTheBuffer", "read", "short", 1000003, "EXDEV", 0},
        {"PartialWritesFromTheBuffer", "write", "short", 1000003, "EXDEV", 0},
        {"InterruptedReadsIntoTheBuffer", "read", "eintr", 0, "EINVAL", 0},
        {"InterruptedWritesFromTheBuffer", "write", "eintr", 0, "EINVAL", 0},
    };
}

void PrintTo(const Disturbance& c, std::ostream* os) { *os << c.name; }

class Disturbed : public ::testing::TestWithParam<Disturbance> {
protected:
    void SetUp() override {
        const std::string why = shimUnavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        faultSetup(dir_);
    }
    Fault fault(const std::string& readPath, const std::string& writePath) const {
        const Disturbance& c = GetParam();
        return makeFault(c.side == "read" ? readPath : writePath, c.side, c.mode, 0, UINT64_MAX,
                         c.chunk, c.noCopy, c.noCopyFrom);
    }
    TempDir dir_;
};

TEST_P(Disturbed, ArcsplitWritesEveryByte) {
    const RunResult r = runWithFault(true, {"in.pac", "out/"}, dir_, fault("*/in.pac", "*/out/*"));
    EXPECT_EQ(r.out, splitOutput("in.pac", faultEntries()));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
    expectFiles(dir_, {{"out/a", kSmallA},
                       {"out/big", kBig},
                       {"out/c", kSmallC},
                       {"out/FileList.txt", listOf(faultEntries())}});
}

TEST_P(Disturbed, ArcmergeWritesEveryByte) {
    // Small inputs are read whole; the larger ones are what the kernel
    // copies: m (below 256 KiB), big, and p, which starts a page after the
    // padding q, each long enough for the kernel to be refused half way.
    std::vector<FixtureEntry> entries = faultEntries();
    entries.insert(entries.begin() + 2, {"m", patternBytes(100000, 14), 3, 3, 3});
    entries.insert(entries.begin() + 3, {"q", "", 2, 2, 2});
    entries.insert(entries.begin() + 4, {"p", patternBytes(2 * kMiB + 5, 15), 1, 1, 1});
    const uint64_t unpadded = dataPosition(entries, 4);
    entries[3].data = patternBytes(1 + (4096 - (unpadded + 1) % 4096) % 4096, 16);
    ASSERT_EQ(dataPosition(entries, 4) % 4096, 0u);
    for (const char* name : {"m", "q", "p"}) {
        const auto entry = std::find_if(entries.begin(), entries.end(),
                                        [&](const FixtureEntry& e) { return e.name == name; });
        writeBytes(dir_ / ("in/" + entry->name), entry->data);
    }
    writeBytes(dir_ / "in/FileList.txt",
               "a 1 2 3\nbig 4 5 6\nm 3 3 3\nq 2 2 2\np 1 1 1\nc 7 8 9\n");
    const RunResult r = runWithFault(false, {"in/", "FileList.txt", "out.pac"}, dir_,
                                     fault("*/in/*", "*/out.pac*"));
    EXPECT_EQ(r.out, "Opened file in/FileList.txt\n" + adding("a") + adding("big") + adding("m") +
                         adding("q") + adding("p") + adding("c"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
    expectFiles(dir_, {{"out.pac", buildArchive(entries)}});
}

// Many small inputs, gathered into writes of several of them: each write
// moves a few hundred bytes at a time, cut anywhere within an input's
// bytes, or every other one is interrupted, and the archive is still
// exactly that of an undisturbed run.
TEST(GatheredWrites, PartialAndInterruptedWritesLoseNoByte) {
    const std::string why = shimUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    std::vector<FixtureEntry> entries;
    std::string list;
    for (int i = 0; i < 90; ++i) {
        entries.push_back({"s" + std::to_string(i), patternBytes(1 + (i * 397) % 5000, i), 1, 2, 3});
        list += entries.back().name + " 1 2 3\n";
    }
    for (const char* mode : {"short", "eintr"}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        fs::create_directories(dir / "in");
        for (const FixtureEntry& entry : entries) writeBytes(dir / ("in/" + entry.name), entry.data);
        writeBytes(dir / "in/FileList.txt", list);
        const RunResult r = runWithFault(false, {"in/", "FileList.txt", "out.pac"}, dir,
                                         makeFault("*/out.pac*", "write", mode, 0, UINT64_MAX, 333));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exitCode, 0) << r.out;
        expectFiles(dir, {{"out.pac", buildArchive(entries)}});
    }
}

INSTANTIATE_TEST_SUITE_P(Streaming, Disturbed, ::testing::ValuesIn(disturbances()),
                         [](const ::testing::TestParamInfo<Disturbance>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
