// arcsplit --parents (-p), run as a real process in a scratch folder: the
// folders the entries need are made inside the output folder, as "mkdir -p"
// makes them, under the rules of the writes; a tree unpacked so packs back
// to the same archive; one thread and several give the same run; and where
// the option and "--" may stand on the command line.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// The output folder "out" as the tools join names to it.
#ifdef _WIN32
const std::string kOut = "out\\";
#else
const std::string kOut = "out/";
#endif

// Relative path -> content for files, "<path>/" for folders, "-> link" for
// symbolic links: everything below `root`.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
        const std::string rel = fs::relative(it->path(), root).generic_string();
        if (it->is_symlink()) {
            tree[rel] = "-> link";
            it.disable_recursion_pending();
        } else if (it->is_directory()) {
            tree[rel + "/"] = "";
        } else {
            tree[rel] = readBytes(it->path().string());
        }
    }
    return tree;
}

// A tree of the kind a program's data holds: folders several deep, shared
// by many entries, names with spaces, an entry without data and an empty
// file (which packs back as an entry without data).
std::vector<FixtureEntry> tree() {
    std::vector<FixtureEntry> entries = {
        {"top.txt", "top", 1, 2, 3},
        {"doc/read me.txt", "read me", 4, 5, 6},
        {"doc/html/index.html", "<html>", 7, 8, 9},
        {"doc/html/img/logo.png", patternBytes(3000, 1), 10, 11, 12},
        {"lib/x86 64/libz.so", patternBytes(70000, 2), 13, 14, 15},
        {"gone/none", "", 16, 17, 18, true},
        {"doc/html/style.css", "body{}", 19, 20, 21},
    };
    for (int i = 0; i < 40; ++i) {
        entries.push_back({"data/" + std::to_string(i % 4) + "/d" + std::to_string(i / 4) +
                               "/f" + std::to_string(i),
                           patternBytes(10 + i, static_cast<uint32_t>(i)), 0, 0,
                           static_cast<uint32_t>(i)});
    }
    return entries;
}

std::string extracting(const std::vector<FixtureEntry>& entries) {
    std::string out = "Opened file x.pac\n";
    for (const FixtureEntry& entry : entries) {
        if (!entry.absent) out += "Extracting: " + entry.name + "\n";
    }
    return out;
}

// Unpacked with --parents into an empty folder, with one thread and with
// several: the same lines, the same files; packed again, the same archive.
TEST(Parents, ATreeUnpacksAndPacksBackExactly) {
    const std::vector<FixtureEntry> entries = tree();
    const std::string archive = buildArchive(entries);
    std::map<std::string, std::string> first;
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(std::string(threads) + " threads");
        TempDir dir;
        fs::create_directories(dir / "out");
        writeBytes(dir / "x.pac", archive);
        const Environment env = {{"ARCTOOLS_THREADS", threads}};
        const RunResult split = runArcsplit({"--parents", "x.pac", "out"}, dir.path(), env);
        EXPECT_EQ(split.out, extracting(entries));
        EXPECT_EQ(split.exitCode, 0);
        EXPECT_EQ(split.err, "");
        for (const FixtureEntry& entry : entries) {
            if (!entry.absent) {
                EXPECT_EQ(readBytes(dir / ("out/" + entry.name)), entry.data);
            }
        }
        EXPECT_FALSE(exists(dir / "out/gone"));  // no entry with data needs it
        const std::map<std::string, std::string> unpacked = snapshot(dir / "out");
        if (first.empty()) first = unpacked;
        EXPECT_EQ(unpacked, first);

        const RunResult merge = runArcmerge({"out", "FileList.txt", "y.pac"}, dir.path(), env);
        EXPECT_EQ(merge.exitCode, 0) << merge.out;
        EXPECT_EQ(readBytes(dir / "y.pac"), archive);
    }
}

// A tree the size of a system's headers: 6,400 files in 1,640 folders, two
// deep. Unpacked with --parents, on POSIX systems with no more than 64 files
// open at once, so that a descriptor kept per folder runs out long before
// the end; packed again, the same archive.
TEST(Parents, ALargeTreeUnpacksWithFewFilesOpenAndPacksBackExactly) {
    std::vector<FixtureEntry> entries;
    for (uint32_t i = 0; i < 6400; ++i) {
        entries.push_back({"t" + std::to_string(i % 40) + "/s" + std::to_string(i / 40 % 40) +
                               "/f" + std::to_string(i) + ".h",
                           patternBytes(1 + i % 50, i), i, 0, i % 7});
    }
    const std::string archive = buildArchive(entries);
    TempDir dir;
    fs::create_directories(dir / "out");
    writeBytes(dir / "x.pac", archive);
    const Environment env = {{"ARCTOOLS_THREADS", "4"}};
#ifdef _WIN32
    const RunResult split = runArcsplit({"-p", "x.pac", "out"}, dir.path(), env);
#else
    const RunResult split =
        run("/bin/sh", {"-c", "ulimit -n 64 && exec \"$0\" -p x.pac out", toolPath(ARCSPLIT_EXE)},
            dir.path(), env);
#endif
    EXPECT_TRUE(split.out == extracting(entries)) << split.out.substr(0, 2000);
    EXPECT_EQ(split.exitCode, 0);
    std::size_t folders = 0;
    std::size_t files = 0;
    for (const auto& item : snapshot(dir / "out")) {
        (item.first.back() == '/' ? folders : files) += 1;
    }
    EXPECT_EQ(folders, 1640u);
    EXPECT_EQ(files, 6401u);  // the list too
    const RunResult merge = runArcmerge({"out", "FileList.txt", "y.pac"}, dir.path(), env);
    EXPECT_EQ(merge.exitCode, 0) << merge.out.substr(0, 2000);
    EXPECT_TRUE(readBytes(dir / "y.pac") == archive);
}

// Without the option nothing is made: the entries whose folder is missing
// are not written.
TEST(Parents, WithoutItNoFolderIsMade) {
    TempDir dir;
    fs::create_directories(dir / "out");
    writeBytes(dir / "x.pac", buildArchive({{"a/b", "1"}, {"c", "2"}}));
    const RunResult split = runArcsplit({"x.pac", "out"}, dir.path());
    EXPECT_EQ(split.out, "Opened file x.pac\nExtracting: a/b\nERROR: Could not save file '" +
                             kOut + "a/b'\nExtracting: c\n");
    EXPECT_EQ(split.exitCode, 255);
    EXPECT_EQ(listFolder(dir / "out"), (std::vector<std::string>{"FileList.txt", "c"}));
}

// A folder argument that names no folder is a prefix with --parents too: the
// first folder of a name is made in the folder the argument places files in,
// named with the argument's last component in front, where the file goes.
TEST(Parents, APrefixArgumentMakesItsFoldersWhereItsFilesGo) {
    TempDir dir;
    fs::create_directories(dir / "out");
    writeBytes(dir / "x.pac", buildArchive({{"a/b/c", "1"}, {"d", "2"}}));
    const RunResult split = runArcsplit({"-p", "x.pac", "out/pre_"}, dir.path());
    EXPECT_EQ(split.out, "Opened file x.pac\nExtracting: a/b/c\nExtracting: d\n");
    EXPECT_EQ(split.exitCode, 0);
    const std::map<std::string, std::string> expected = {
        {"pre_FileList.txt", textFileBytes("a/b/c 0 0 0\nd 0 0 0\n")},
        {"pre_a/", ""},
        {"pre_a/b/", ""},
        {"pre_a/b/c", "1"},
        {"pre_d", "2"}};
    EXPECT_EQ(snapshot(dir / "out"), expected);
}

// An entry refused for its data makes no folder on its way; the next one
// still gets its own.
TEST(Parents, ARefusedEntryMakesNoFolder) {
    TempDir dir;
    fs::create_directories(dir / "out");
    // "a/b" and "c/d" (24 bytes each in the directory), the data area at 72:
    // "a/b" claims 1000 bytes of the one there is.
    const std::string archive = rawHeader(73, 0, 72, 2) + rawEntry("a/b", 0, 72, 1000, 0, 0) +
                                rawEntry("c/d", 0, 72, 1, 0, 0) + std::string(4, '\0') + "d";
    ASSERT_EQ(archive.size(), 73u);
    writeBytes(dir / "x.pac", archive);
    const RunResult split = runArcsplit({"--parents", "x.pac", "out"}, dir.path());
    EXPECT_EQ(split.out, "Opened file x.pac\nERROR: Refusing to write '" + kOut +
                             "a/b': its data (offset 72, length 1000) run past the end of the "
                             "archive (length 73)\nExtracting: c/d\n");
    EXPECT_EQ(split.exitCode, 255);
    EXPECT_EQ(listFolder(dir / "out"), (std::vector<std::string>{"FileList.txt", "c"}));
    EXPECT_EQ(readBytes(dir / "out/c/d"), "d");
}

// One run: the files and folders made first (relative to the scratch folder,
// folders end in "/"), the archive's entries, what is printed and what the
// scratch folder holds afterwards beside what was there.
struct Case {
    const char* label;
    std::vector<std::string> before;
    std::vector<FixtureEntry> entries;
    std::string out;
    int exitCode;
    std::map<std::string, std::string> made;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

std::string listOf(const std::vector<FixtureEntry>& entries) {
    std::string list;
    for (const FixtureEntry& entry : entries) {
        std::string name = entry.name;
        for (char& ch : name) {
            if (ch == ' ') ch = '~';
        }
        list += name + " " + std::to_string(entry.opaque1) + " " + std::to_string(entry.opaque2) +
                " " + std::to_string(entry.opaque3) + "\n";
    }
    return list;
}

class ParentsRun : public ::testing::TestWithParam<Case> {};

TEST_P(ParentsRun, MakesTheFoldersUnderTheRulesOfTheWrites) {
    const Case& c = GetParam();
    TempDir dir;
    fs::create_directories(dir / "out");
    for (const std::string& path : c.before) {
        if (path.back() == '/') {
            fs::create_directories(dir / path);
        } else {
            fs::create_directories(fs::path(dir / path).parent_path());
            writeBytes(dir / path, "there");
        }
    }
#ifndef _WIN32
    // Links: "out/up" to the folder "elsewhere" beside out, "out/file" to
    // the file "elsewhere/f", "out/dangling" to nothing.
    fs::create_directories(dir / "elsewhere");
    writeBytes(dir / "elsewhere/f", "f");
    fs::create_directory_symlink("../elsewhere", dir / "out/up");
    fs::create_symlink("../elsewhere/f", dir / "out/file");
    fs::create_symlink("nothing", dir / "out/dangling");
#endif
    writeBytes(dir / "x.pac", buildArchive(c.entries));
    std::map<std::string, std::string> expected = snapshot(dir.path());
    expected["out/FileList.txt"] = textFileBytes(listOf(c.entries));
    for (const auto& item : c.made) expected[item.first] = item.second;

    const RunResult result = runArcsplit({"-p", "x.pac", "out"}, dir.path());
    EXPECT_EQ(result.out, "Opened file x.pac\n" + c.out);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(snapshot(dir.path()), expected);
}

std::vector<Case> cases() {
    return {
        {"DotDotThatStaysInside",
         {},
         {{"a/../b/c", "1"}, {"a/./d/", "", 0, 0, 0, true}},
         "Extracting: a/../b/c\n",
         0,
         {{"out/b/", ""}, {"out/b/c", "1"}}},
        // A name that leaves the folder makes nothing, even one that comes
        // back into it on its way.
        {"DotDotThatLeavesMakesNothing",
         {},
         {{"../made/x", "1"}, {"sub/../../made/y", "2"}, {"z/../../out/new/w", "3"}},
         "ERROR: Refusing to write '" + kOut + "../made/x': it lies outside the output folder\n" +
             "ERROR: Refusing to write '" + kOut +
             "sub/../../made/y': it lies outside the output folder\n" +
             "Extracting: z/../../out/new/w\nERROR: Could not save file '" + kOut +
             "z/../../out/new/w'\n",
         255,
         {}},
        // Folders that are there are used; a file where a folder must be
        // fails that entry alone, and so does a folder where its file must be.
        {"WhatIsThereAlready",
         {"out/have/", "out/plain"},
         {{"have/x", "1"}, {"plain/x", "2"}, {"then/x", "3"}, {"then", "4"}, {"then/y", "5"}},
         "Extracting: have/x\nExtracting: plain/x\nERROR: Could not make folder '" + kOut +
             "plain': it exists and is not a folder\nExtracting: then/x\nExtracting: then\n"
             "ERROR: Could not save file '" + kOut + "then'\nExtracting: then/y\n",
         255,
         {{"out/have/x", "1"}, {"out/then/", ""}, {"out/then/x", "3"}, {"out/then/y", "5"}}},
        {"AFileBeforeTheFolderItsNameNeeds",
         {},
         {{"a", "1"}, {"a/b", "2"}, {"c", "3"}},
         "Extracting: a\nExtracting: a/b\nERROR: Could not make folder '" + kOut +
             "a': it exists and is not a folder\nExtracting: c\n",
         255,
         {{"out/a", "1"}, {"out/c", "3"}}},
        // The list's path is never made a folder: the list is written.
        {"NoFolderWhereTheListGoes",
         {},
         {{"FileList.txt/x", "1"}, {"./FileList.txt/../y/z", "2"}},
         "ERROR: Refusing to write '" + kOut +
             "FileList.txt/x': it needs a folder where the file list goes\n"
             "Extracting: ./FileList.txt/../y/z\n",
         255,
         {{"out/y/", ""}, {"out/y/z", "2"}}},
        // A name that cannot be a file makes nothing.
        {"ANameThatNamesAFolderMakesNothing",
         {},
         {{"n/m/", "1"}},
         "Extracting: n/m/\nERROR: Could not save file '" + kOut + "n/m/'\n",
         255,
         {}},
#ifdef _WIN32
        {"BothSeparators",
         {},
         {{"a\\b/c\\d", "1"}, {"A/B/e", "2"}},
         "Extracting: a\\b/c\\d\nExtracting: A/B/e\n",
         0,
         {{"out/a/", ""}, {"out/a/b/", ""}, {"out/a/b/c/", ""}, {"out/a/b/c/d", "1"},
          {"out/a/b/e", "2"}}},
#else
        // Links on the way are followed, as the writes follow them; a link
        // to a file, or to nothing, is no folder.
        {"LinksOnTheWay",
         {},
         {{"up/new/x", "1"}, {"file/x", "2"}, {"dangling/x", "3"}},
         "Extracting: up/new/x\nExtracting: file/x\nERROR: Could not make folder 'out/file': it "
         "exists and is not a folder\nExtracting: dangling/x\nERROR: Could not make folder "
         "'out/dangling': it exists and is not a folder\n",
         255,
         {{"elsewhere/new/", ""}, {"elsewhere/new/x", "1"}}},
        // A backslash is a character of a name.
        {"BackslashIsNoSeparator",
         {},
         {{"a\\b/c", "1"}},
         "Extracting: a\\b/c\n",
         0,
         {{"out/a\\b/", ""}, {"out/a\\b/c", "1"}}},
#endif
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, ParentsRun, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.label);
                         });

#ifndef _WIN32
// Folders get 0777 less the umask, as "mkdir -p" gives them.
TEST(Parents, FoldersTakeTheirModeFromTheUmask) {
    for (const char* mask : {"022", "077", "0"}) {
        SCOPED_TRACE(mask);
        TempDir dir;
        fs::create_directories(dir / "out");
        writeBytes(dir / "x.pac", buildArchive({{"a/b/c", "1"}}));
        const RunResult result =
            run("/bin/sh",
                {"-c", std::string("umask ") + mask + " && exec \"$0\" -p x.pac out/",
                 toolPath(ARCSPLIT_EXE)},
                dir.path());
        EXPECT_EQ(result.exitCode, 0) << result.out;
        const mode_t expected = 0777 & ~static_cast<mode_t>(std::stoi(mask, nullptr, 8));
        for (const char* folder : {"out/a", "out/a/b"}) {
            struct stat info {};
            ASSERT_EQ(::stat((dir / folder).c_str(), &info), 0) << folder;
            EXPECT_EQ(info.st_mode & 07777, expected) << folder;
        }
    }
}

// A folder that cannot be made is an error line naming it and the reason.
TEST(Parents, AFolderThatCannotBeMadeSaysWhy) {
    TempDir dir;
    fs::create_directories(dir / "out/locked");
    fs::permissions(dir / "out/locked", fs::perms::owner_read | fs::perms::owner_exec |
                                            fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(dir / "out", fs::perms::all);
    writeBytes(dir / "x.pac", buildArchive({{"locked/a/b", "1"}}));
    fs::permissions(dir / "x.pac", fs::perms::all);
    const RunResult result = runUnprivileged(toolPath(ARCSPLIT_EXE), {"-p", "x.pac", "out"},
                                             dir.path());
    EXPECT_EQ(result.out, "Opened file x.pac\nExtracting: locked/a/b\nERROR: Could not make "
                          "folder 'out/locked/a': Permission denied\n");
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_FALSE(exists(dir / "out/locked/a"));
}
#endif

// Where the option may stand: before, between or after the operands, in
// either spelling, until "--", after which every argument is an operand.
// Each line is compared with what it must be the same as.
TEST(ParentsCommandLine, TheOptionAnywhereUntilDoubleDash) {
    const std::string usage =
        "Usage: " + toolPath(ARCSPLIT_EXE) + " <.pac file> <output folder>\n";
    const std::string archive = buildArchive({{"a/b", "1"}});
    const std::string made = "Opened file x.pac\nExtracting: a/b\n";
    const std::string notMade = made + "ERROR: Could not save file '" + kOut + "a/b'\n";
    struct Line {
        std::vector<std::string> args;
        std::string out;
        int exitCode;
    };
    const std::vector<Line> lines = {
        {{"-p", "x.pac", "out"}, made, 0},
        {{"x.pac", "--parents", "out"}, made, 0},
        {{"x.pac", "out", "-p"}, made, 0},
        {{"-p", "x.pac", "out", "--parents"}, made, 0},
        {{"-p", "--", "x.pac", "out"}, made, 0},
        {{"x.pac", "out", "--"}, notMade, 255},
        {{"--", "x.pac", "out"}, notMade, 255},
        // After "--" the option's spelling is an operand: here the output
        // folder (a prefix: no folder of that name), or the archive.
        {{"x.pac", "--", "-p"}, "Opened file x.pac\nExtracting: a/b\nERROR: Could not save "
                                "file '-pa/b'\n", 255},
        {{"--", "-p", "out"},
         "Opened file -p\nExtracting: a/b\nERROR: Could not save file '" + kOut + "a/b'\n", 255},
        // Wrong operand counts.
        {{"-p", "x.pac"}, usage, 255},
        {{"-p"}, usage, 255},
        {{"--"}, usage, 255},
        {{"x.pac", "out", "extra", "-p"}, usage, 255},
        {{"x.pac", "--", "out", "--"}, usage, 255},
        {{"-p", "--help"}, usage, 255},
        // Lookalikes are operands.
        {{"-P", "x.pac", "out"}, usage, 255},
        {{"x.pac", "out", "--parent"}, usage, 255},
    };
    for (const Line& line : lines) {
        std::string shown;
        for (const std::string& arg : line.args) shown += " " + arg;
        SCOPED_TRACE("arcsplit" + shown);
        TempDir dir;
        fs::create_directories(dir / "out");
        writeBytes(dir / "x.pac", archive);
        writeBytes(dir / "-p", archive);
        const RunResult result = runArcsplit(line.args, dir.path());
        EXPECT_EQ(result.out, line.out);
        EXPECT_EQ(result.exitCode, line.exitCode);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(exists(dir / "out/a/b"), line.out == made);
    }
}

}  // namespace
