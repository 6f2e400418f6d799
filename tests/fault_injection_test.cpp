// Fault injection: both tools run as real processes against a full disk
// (/dev/full behind a link or as the output), missing and misplaced
// folders, unreadable inputs, a sparse file past the 4 GiB limit, a list of a
// million records, a directory count of 4294967295 and every truncation of a
// valid archive. Each case checks the console byte for byte, the exit status
// and every file written or left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "extractor.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

#ifndef _WIN32
// The most memory a child run may take in the tests of large inputs: far
// below what holding them would need (ThreadSanitizer's shadow memory needs
// more).
#ifdef __SANITIZE_THREAD__
constexpr long long kChildMemoryBound = 4096LL * 1024 * 1024;
#else
constexpr long long kChildMemoryBound = 1024LL * 1024 * 1024;
#endif
#endif

// Names of everything below `root`, folders marked with a trailing "/",
// symbolic links with " -> target"; links are not followed.
std::vector<std::string> tree(const std::string& root) {
    std::vector<std::string> names;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        std::string name = it->path().lexically_relative(root).generic_string();
        if (it->is_symlink()) {
            name += " -> " + fs::read_symlink(it->path()).string();
            it.disable_recursion_pending();
        } else if (it->is_directory()) {
            name += "/";
        }
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

#ifndef _WIN32
// Largest resident set of any finished child process so far, in bytes.
long long peakChildMemory() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<long long>(usage.ru_maxrss) * 1024;
}
#endif

const std::string kAlpha = "alpha";
const std::string kBeta = "beta";

// in.pac with a (alpha) and b (beta); out/ exists and is empty.
void splitSetup(const TempDir& dir) {
    writeBytes(dir / "in.pac", buildArchive({{"a", kAlpha, 1, 2, 3}, {"b", kBeta, 4, 5, 6}}));
    fs::create_directory(dir / "out");
}

// in/ with a, b and the list "a 1 2 3 / x 4 5 6 / b 7 8 9"; x is for the case
// to make.
void mergeSetup(const TempDir& dir) {
    fs::create_directory(dir / "in");
    writeBytes(dir / "in/a", kAlpha);
    writeBytes(dir / "in/b", kBeta);
    writeBytes(dir / "in/FileList.txt", "a 1 2 3\nx 4 5 6\nb 7 8 9\n");
}

// The archive arcmerge must write for mergeSetup when x adds no data.
std::string mergedWithoutX() {
    FixtureEntry x{"x", "", 4, 5, 6};
    x.absent = true;
    return buildArchive({{"a", kAlpha, 1, 2, 3}, x, {"b", kBeta, 7, 8, 9}});
}

const char* const kSplitList = "a 1 2 3\nb 4 5 6\n";
const char* const kFullEntryList = "dev/full 1 2 3\nb 4 5 6\n";
const char* const kFullEntryOut =
    "Opened file in.pac\nExtracting: dev/full\nERROR: Could not save file 'out/dev/full'\n"
    "Extracting: b\n";
const char* const kMergeHead = "Opened file in/FileList.txt\nAdding file a to archive\nAdding file x to archive\n";

struct Scenario {
    const char* name;
    bool split;  // arcsplit, else arcmerge
    std::function<void(const TempDir&)> setup;
    std::vector<std::string> args;
    std::string out;
    std::vector<std::string> tree;                // everything in the folder afterwards
    std::map<std::string, std::string> contents;  // regular files among them
    bool needsDevFull = false;
    bool skipAsRoot = false;  // permissions do not stop root
    bool linuxOnly = false;
    bool posixPermissions = false;  // unreadable only where POSIX permissions apply
};

std::vector<Scenario> scenarios() {
    const std::string splitOut = "Opened file in.pac\nExtracting: a\nExtracting: b\n";
    return {
        // A full disk: every failed write is reported and ends in 255.
        // The entry reaches /dev/full through a folder link in the output
        // folder (a link at the entry's own path would be replaced).
        {"FullDiskForAnEntry", true,
         [](const TempDir& d) {
             writeBytes(d / "in.pac", buildArchive({{"dev/full", kAlpha, 1, 2, 3},
                                                    {"b", kBeta, 4, 5, 6}}));
             fs::create_directory(d / "out");
             fs::create_directory_symlink("/dev", d / "out/dev");
         },
         {"in.pac", "out/"},
         kFullEntryOut,
         {"in.pac", "out/", "out/FileList.txt", "out/b", "out/dev -> /dev"},
         {{"out/FileList.txt", textFileBytes(kFullEntryList)}, {"out/b", kBeta}},
         true},
        {"FullDiskForALargeEntry", true,
         [](const TempDir& d) {
             writeBytes(d / "in.pac", buildArchive({{"dev/full", std::string(1 << 20, 'x'), 1, 2, 3},
                                                    {"b", kBeta, 4, 5, 6}}));
             fs::create_directory(d / "out");
             fs::create_directory_symlink("/dev", d / "out/dev");
         },
         {"in.pac", "out/"},
         kFullEntryOut,
         {"in.pac", "out/", "out/FileList.txt", "out/b", "out/dev -> /dev"},
         {{"out/FileList.txt", textFileBytes(kFullEntryList)}, {"out/b", kBeta}},
         true},
        {"FullDiskForTheArchiveData", false, mergeSetup,
         {"in/", "FileList.txt", "/dev/full"},
         "Opened file in/FileList.txt\nAdding file a to archive\n"
         "ERROR: Could not open archive file '/dev/full'\n",
         {"in/", "in/FileList.txt", "in/a", "in/b"},
         {},
         true},
        {"FullDiskForTheArchiveHeader", false,
         [](const TempDir& d) {
             mergeSetup(d);
             writeBytes(d / "in/FileList.txt", "");
         },
         {"in/", "FileList.txt", "/dev/full"},
         "Opened file in/FileList.txt\nERROR: Could not open archive file '/dev/full'\n",
         {"in/", "in/FileList.txt", "in/a", "in/b"},
         {},
         true},

        // Folders that are missing.
        {"MissingOutputFolder", true, splitSetup,
         {"in.pac", "missing/"},
         "Opened file in.pac\nERROR: Could not save file list 'missing/FileList.txt'\n"
         "Extracting: a\nERROR: Could not save file 'missing/a'\n"
         "Extracting: b\nERROR: Could not save file 'missing/b'\n",
         {"in.pac", "out/"},
         {}},
        {"MissingFolderOfTheArchive", false, mergeSetup,
         {"in/", "FileList.txt", "missing/out.pac"},
         "Opened file in/FileList.txt\nERROR: Could not open archive file 'missing/out.pac'\n",
         {"in/", "in/FileList.txt", "in/a", "in/b"},
         {}},
        {"MissingInputFolder", false, mergeSetup,
         {"missing/", "FileList.txt", "out.pac"},
         "ERROR: Could not open list file 'missing/FileList.txt'\n",
         {"in/", "in/FileList.txt", "in/a", "in/b"},
         {}},

        // A folder where a file is expected.
        {"FolderInPlaceOfAnEntry", true,
         [](const TempDir& d) {
             splitSetup(d);
             fs::create_directory(d / "out/a");
         },
         {"in.pac", "out/"},
         "Opened file in.pac\nExtracting: a\nERROR: Could not save file 'out/a'\nExtracting: b\n",
         {"in.pac", "out/", "out/FileList.txt", "out/a/", "out/b"},
         {{"out/FileList.txt", textFileBytes(kSplitList)}, {"out/b", kBeta}}},
        {"FolderInPlaceOfTheList", true,
         [](const TempDir& d) {
             splitSetup(d);
             fs::create_directory(d / "out/FileList.txt");
         },
         {"in.pac", "out/"},
         "Opened file in.pac\nERROR: Could not save file list 'out/FileList.txt'\n"
         "Extracting: a\nExtracting: b\n",
         {"in.pac", "out/", "out/FileList.txt/", "out/a", "out/b"},
         {{"out/a", kAlpha}, {"out/b", kBeta}}},
        {"FolderInPlaceOfTheArchive", true,
         [](const TempDir& d) { fs::create_directories(d / "in.pac"); },
         {"in.pac", "out/"},
         "ERROR: Could not load file 'in.pac': it is a folder\nERROR: Could not open file 'in.pac'\n",
         {"in.pac/"},
         {}},
        {"FolderInPlaceOfAListedFile", false,
         [](const TempDir& d) {
             mergeSetup(d);
             fs::create_directory(d / "in/x");
         },
         {"in/", "FileList.txt", "out.pac"},
         kMergeHead + std::string("ERROR: Could not load file 'in/x': it is a folder\n"
                                  "Adding file b to archive\n"),
         {"in/", "in/FileList.txt", "in/a", "in/b", "in/x/", "out.pac"},
         {{"out.pac", mergedWithoutX()}}},
        {"FolderInPlaceOfTheOutput", false,
         [](const TempDir& d) {
             mergeSetup(d);
             fs::create_directory(d / "out.pac");
         },
         {"in/", "FileList.txt", "out.pac"},
         "Opened file in/FileList.txt\nERROR: Could not open archive file 'out.pac'\n",
         {"in/", "in/FileList.txt", "in/a", "in/b", "out.pac/"},
         {}},
        {"FolderInPlaceOfTheFileList", false,
         [](const TempDir& d) {
             fs::create_directories(d / "in/FileList.txt");
         },
         {"in/", "FileList.txt", "out.pac"},
         "ERROR: Could not open list file 'in/FileList.txt'\n",
         {"in/", "in/FileList.txt/"},
         {}},

        // Inputs that exist but cannot be read (POSIX permissions: Windows
        // keeps these files readable).
        {"UnreadableListedFile", false,
         [](const TempDir& d) {
             mergeSetup(d);
             writeBytes(d / "in/x", "secret");
             fs::permissions(d / "in/x", fs::perms::none);
         },
         {"in/", "FileList.txt", "out.pac"},
         kMergeHead + std::string("ERROR: Could not open file 'in/x'\nAdding file b to archive\n"),
         {"in/", "in/FileList.txt", "in/a", "in/b", "in/x", "out.pac"},
         {{"out.pac", mergedWithoutX()}},
         false, true, false, true},
        {"UnreadableArchive", true,
         [](const TempDir& d) {
             splitSetup(d);
             fs::permissions(d / "in.pac", fs::perms::none);
         },
         {"in.pac", "out/"},
         "ERROR: Could not open file 'in.pac'\nERROR: Could not open file 'in.pac'\n",
         {"in.pac", "out/"},
         {},
         false, true, false, true},
        // A link that points at itself cannot be opened, not even by root,
        // and is not a missing file either.
        {"ListedFileIsASymlinkLoop", false,
         [](const TempDir& d) {
             mergeSetup(d);
             fs::create_symlink("x", d / "in/x");
         },
         {"in/", "FileList.txt", "out.pac"},
         kMergeHead + std::string("ERROR: Could not open file 'in/x'\nAdding file b to archive\n"),
         {"in/", "in/FileList.txt", "in/a", "in/b", "in/x -> x", "out.pac"},
         {{"out.pac", mergedWithoutX()}},
         false, false, true},
        {"ArchiveIsASymlinkLoop", true,
         [](const TempDir& d) {
             fs::create_directory(d / "out");
             fs::create_symlink("in.pac", d / "in.pac");
         },
         {"in.pac", "out/"},
         "ERROR: Could not open file 'in.pac'\nERROR: Could not open file 'in.pac'\n",
         {"in.pac -> in.pac", "out/"},
         {},
         false, false, true},
        // /proc/self/mem opens for reading but cannot be measured.
        {"ListedFileWithoutASize", false,
         [](const TempDir& d) {
             mergeSetup(d);
             fs::create_symlink("/proc/self/mem", d / "in/x");
         },
         {"in/", "FileList.txt", "out.pac"},
         kMergeHead + std::string("ERROR: Could not load file 'in/x': its size could not be "
                                  "determined\nAdding file b to archive\n"),
         {"in/", "in/FileList.txt", "in/a", "in/b", "in/x -> /proc/self/mem", "out.pac"},
         {{"out.pac", mergedWithoutX()}},
         false, false, true},
    };
}

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class ToolFailure : public ::testing::TestWithParam<Scenario> {};

TEST_P(ToolFailure, IsReportedWithExitStatus255AndTouchesNothingElse) {
    const Scenario& s = GetParam();
#ifdef _WIN32
    if (s.needsDevFull || s.linuxOnly) GTEST_SKIP() << "needs /dev/full, /proc or symbolic links";
    if (s.posixPermissions) GTEST_SKIP() << "Windows keeps the file readable";
#endif
    if (s.needsDevFull && !fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    if (s.linuxOnly && !fs::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc";
    if (s.skipAsRoot && runningAsRoot()) GTEST_SKIP() << "permissions do not stop root";
    TempDir dir;
    s.setup(dir);
    const RunResult r = s.split ? runArcsplit(s.args, dir.path()) : runArcmerge(s.args, dir.path());
    EXPECT_EQ(r.out, s.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(tree(dir.path()), s.tree);
    for (const auto& [path, bytes] : s.contents) {
        EXPECT_EQ(readBytes(dir / path), bytes) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(FaultInjection, ToolFailure, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             return std::string(info.param.name);
                         });

// A sparse file one byte past the 4 GiB limit, as a listed file and as an
// archive: refused from its size alone, without reading or allocating it.
TEST(FaultInjection, SparseFileOf4GiBPlusOneByteIsRefusedWithoutReadingIt) {
    TempDir dir;
    fs::create_directory(dir / "in");
    std::error_code ec;
    {
        std::ofstream(dir / "in/big");
    }
    fs::resize_file(dir / "in/big", 4294967297ull, ec);
    if (ec) GTEST_SKIP() << "cannot make a sparse file here: " << ec.message();
    writeBytes(dir / "in/a", kAlpha);
    writeBytes(dir / "in/FileList.txt", "big 1 2 3\na 4 5 6\n");
    const std::string tooBig =
        "ERROR: Could not load file 'in/big': it is 4294967297 bytes long, more than the limit of "
        "4294967295 bytes\n";

    const auto start = std::chrono::steady_clock::now();
    const RunResult merge = runArcmerge({"in/", "FileList.txt", "out.pac"}, dir.path());
    const RunResult split = runArcsplit({"in/big", "out/"}, dir.path());
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    EXPECT_EQ(merge.out, "Opened file in/FileList.txt\nAdding file big to archive\n" + tooBig +
                             "Adding file a to archive\n");
    EXPECT_EQ(merge.exitCode, 255);
    FixtureEntry big{"big", "", 1, 2, 3};
    big.absent = true;
    EXPECT_EQ(readBytes(dir / "out.pac"), buildArchive({big, {"a", kAlpha, 4, 5, 6}}));

    EXPECT_EQ(split.out, tooBig + "ERROR: Could not open file 'in/big'\n");
    EXPECT_EQ(split.exitCode, 255);
    EXPECT_FALSE(exists(dir / "out"));

    // Reading 4 GiB takes seconds and as much memory; a refusal takes neither.
    EXPECT_LT(seconds, 5.0);
#ifndef _WIN32
    EXPECT_LT(peakChildMemory(), kChildMemoryBound);
#endif
}

// A million records whose files are all absent: linear time, modest memory,
// exit 0, and an archive of a million entries without data that unpacks to
// the same list.
TEST(FaultInjection, ListOfAMillionRecordsWithAbsentFiles) {
    constexpr uint32_t kCount = 1000000;
    TempDir dir;
    fs::create_directory(dir / "in");
    fs::create_directory(dir / "out");
    std::string list;
    std::string expectedOut = "Opened file in/FileList.txt\n";
    std::vector<FixtureEntry> entries;
    entries.reserve(kCount);
    for (uint32_t i = 0; i < kCount; ++i) {
        const std::string name = "f" + std::to_string(i);
        list += name + " " + std::to_string(i) + " 0 " + std::to_string(4294967295u - i) + "\n";
        expectedOut += "Adding file " + name + " to archive\nERROR: Could not open file 'in/" +
                       name + "'\n";
        FixtureEntry entry{name, "", i, 0, 4294967295u - i};
        entry.absent = true;
        entries.push_back(entry);
    }
    writeBytes(dir / "in/FileList.txt", list);

    const auto start = std::chrono::steady_clock::now();
    const RunResult merge = runArcmerge({"in/", "FileList.txt", "big.pac"}, dir.path());
    const auto mergeSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(merge.exitCode, 0);
    EXPECT_TRUE(merge.out == expectedOut) << "console differs; first 200 bytes: "
                                          << merge.out.substr(0, 200);
    const std::string archive = readBytes(dir / "big.pac");
    ASSERT_GE(archive.size(), 20u);
    EXPECT_EQ(archive.substr(16, 4), le32(kCount));
    EXPECT_TRUE(archive == buildArchive(entries)) << "archive differs";

    const RunResult split = runArcsplit({"big.pac", "out/"}, dir.path());
    EXPECT_EQ(split.exitCode, 0);
    EXPECT_EQ(split.out, "Opened file big.pac\n");
    EXPECT_TRUE(readBytes(dir / "out/FileList.txt") == textFileBytes(list))
        << "unpacked list differs";

    // Generous bounds: a quadratic step would take hours, a copy per entry
    // gigabytes. Under wine every file-system call costs several times more.
#ifdef _WIN32
    EXPECT_LT(mergeSeconds, 900.0);
#else
    EXPECT_LT(mergeSeconds, 300.0);
#endif
#ifndef _WIN32
    EXPECT_LT(peakChildMemory(), kChildMemoryBound);
#endif
}

// fileCount is bounded by the directory's bytes: a count of 4294967295 in a
// small archive is refused at once instead of listing four billion entries,
// while a count that each directory byte could start an entry for is unpacked.
TEST(FaultInjection, FileCountBeyondTheDirectoryIsRefused) {
    struct Case {
        uint32_t dataOffset;
        uint32_t fileCount;
        std::string out;
        std::vector<std::string> written;
    };
    const std::vector<Case> cases = {
        {24, 4294967295u,
         "Opened file in.pac\nERROR: Invalid archive 'in.pac': it declares 4294967295 entries in "
         "a directory of 4 bytes\n",
         {}},
        {1044, 4294967295u,
         "Opened file in.pac\nERROR: Invalid archive 'in.pac': it declares 4294967295 entries in "
         "a directory of 1024 bytes\n",
         {}},
        {24, 5,
         "Opened file in.pac\nERROR: Invalid archive 'in.pac': it declares 5 entries in a "
         "directory of 4 bytes\n",
         {}},
        {24, 4, "Opened file in.pac\n", {"FileList.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("dataOffset " + std::to_string(c.dataOffset) + ", fileCount " +
                     std::to_string(c.fileCount));
        TempDir dir;
        fs::create_directory(dir / "out");
        writeBytes(dir / "in.pac", rawHeader(c.dataOffset, 0, c.dataOffset, c.fileCount) +
                                       std::string(c.dataOffset - 20, '\0'));
        const auto start = std::chrono::steady_clock::now();
        const RunResult r = runArcsplit({"in.pac", "out/"}, dir.path());
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                  5.0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.exitCode, c.written.empty() ? 255 : 0);
        EXPECT_EQ(listFolder(dir / "out"), c.written);
        if (!c.written.empty()) {
            // The four zero bytes start four entries with empty names.
            EXPECT_EQ(readBytes(dir / "out/FileList.txt"),
                      textFileBytes("DEFAULT0 0 0 0\nDEFAULT1 0 0 0\n"
                                    "DEFAULT2 0 0 0\nDEFAULT3 0 0 0\n"));
        }
    }
}

// Every prefix of a valid archive, from 0 bytes to the whole: never a crash
// or a read past the loaded bytes (the sanitizer build checks that); the
// header limits and every entry whose data were cut off are reported, the
// rest is written, and only the whole archive gives exit status 0. Every
// length runs in process; a spread of them also as real processes.
TEST(FaultInjection, EveryTruncationOfAValidArchive) {
    FixtureEntry gone{"gone", "", 9, 9, 9};
    gone.absent = true;
    const std::vector<FixtureEntry> entries = {
        {"a.txt", "xyz", 1, 2, 3}, gone, {"c d", std::string(200, 'c'), 4, 5, 6},
        {"readme", "hi", 7, 8, 9}, {"z", "!", 0, 0, 0}};
    const std::string archive = buildArchive(entries);
    uint32_t dataOffset = 24;
    for (const auto& e : entries) dataOffset += static_cast<uint32_t>(e.name.size()) + 21;

    TempDir dir;
    // Expected console, exit status and out/ contents for a prefix of `length` bytes.
    auto expect = [&](std::size_t length, const std::string& archiveArg, const std::string& outArg,
                      std::string& out, std::map<std::string, std::string>& files) {
        out = "Opened file " + archiveArg + "\n";
        files.clear();
        if (length < 20) {
            out += "ERROR: Invalid archive '" + archiveArg + "': it is " + std::to_string(length) +
                   " bytes long, shorter than the 20-byte header\n";
            return -1;
        }
        if (length < dataOffset) {
            out += "ERROR: Invalid archive '" + archiveArg + "': its data offset " +
                   std::to_string(dataOffset) + " lies outside the range from 20 to the archive length " +
                   std::to_string(length) + "\n";
            return -1;
        }
        int status = 0;
        std::string list;
        uint32_t offset = dataOffset;
        for (const auto& e : entries) {
            std::string escaped = e.name;
            std::replace(escaped.begin(), escaped.end(), ' ', '~');
            list += escaped + " " + std::to_string(e.opaque1) + " " + std::to_string(e.opaque2) +
                    " " + std::to_string(e.opaque3) + "\n";
            if (e.absent) continue;
            const uint32_t size = static_cast<uint32_t>(e.data.size());
            if (offset + size <= length) {
                out += "Extracting: " + e.name + "\n";
                files[e.name] = e.data;
            } else {
                out += "ERROR: Refusing to write '" + outArg + e.name + "': its data (offset " +
                       std::to_string(offset) + ", length " + std::to_string(size) +
                       ") run past the end of the archive (length " + std::to_string(length) +
                       ")\n";
                status = -1;
            }
            offset += size;
        }
        files["FileList.txt"] = textFileBytes(list);
        return status;
    };
    auto checkFolder = [&](const std::map<std::string, std::string>& files) {
        std::vector<std::string> names;
        for (const auto& f : files) names.push_back(f.first);
        EXPECT_EQ(listFolder(dir / "out"), names);
        for (const auto& [name, bytes] : files) EXPECT_EQ(readBytes(dir / ("out/" + name)), bytes);
    };

    int whole = 0;
    for (std::size_t length = 0; length <= archive.size(); ++length) {
        SCOPED_TRACE("archive cut to " + std::to_string(length) + " of " +
                     std::to_string(archive.size()) + " bytes");
        fs::remove_all(dir / "out");
        fs::create_directory(dir / "out");
        writeBytes(dir / "in.pac", archive.substr(0, length));
        std::string expectedOut;
        std::map<std::string, std::string> files;
        const int expectedStatus = expect(length, dir / "in.pac", dir / "out/", expectedOut, files);

        std::ostringstream captured;
        std::streambuf* const previous = std::cout.rdbuf(captured.rdbuf());
        const int status = extractArchive(dir / "in.pac", dir / "out/");
        std::cout.rdbuf(previous);
        EXPECT_EQ(captured.str(), expectedOut);
        EXPECT_EQ(status, expectedStatus);
        checkFolder(files);
        if (status == 0) ++whole;

        if (length % 37 == 0 || length < 21 || length == dataOffset - 1 ||
            length == dataOffset || length + 1 >= archive.size()) {
            fs::remove_all(dir / "out");
            fs::create_directory(dir / "out");
            expect(length, "in.pac", "out/", expectedOut, files);
            const RunResult r = runArcsplit({"in.pac", "out/"}, dir.path());
            EXPECT_EQ(r.out, expectedOut);
            EXPECT_EQ(r.exitCode, expectedStatus == 0 ? 0 : 255);
            checkFolder(files);
        }
    }
    EXPECT_EQ(whole, 1);  // only the whole archive
}

}  // namespace
