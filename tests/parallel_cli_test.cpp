// The tools on many entries with one thread and with several: standard
// output, the exit status and every file (names, bytes, links) must be the
// same, above all where two entries, the archive, the list or an input reach
// the same file.
#include <gtest/gtest.h>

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

// Every file and link below `root`: its relative path, then its bytes, its
// link target or "folder".
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(item.path(), root).generic_string();
        if (item.is_symlink()) {
            files[name] = "link to " + fs::read_symlink(item.path()).generic_string();
        } else if (item.is_directory()) {
            files[name] = "folder";
        } else {
            files[name] = readBytes(item.path().string());
        }
    }
    return files;
}

struct Run {
    RunResult result;
    std::map<std::string, std::string> files;
};

// Sets up a fresh folder with `setup`, runs `tool` there with `threads`
// threads, and takes what it printed and left.
Run runWith(const std::string& threads, const std::function<void(const TempDir&)>& setup,
            bool split, const std::vector<std::string>& args) {
    TempDir dir;
    setup(dir);
    const Environment env = {{"ARCTOOLS_THREADS", threads}};
    Run run;
    run.result = split ? runArcsplit(args, dir.path(), env) : runArcmerge(args, dir.path(), env);
    run.files = snapshot(dir.path());
    return run;
}

// What one thread printed, for the case's own checks.
std::string expectSameAsOneThread(const std::function<void(const TempDir&)>& setup, bool split,
                                  const std::vector<std::string>& args) {
    const Run one = runWith("1", setup, split, args);
    for (const char* threads : {"2", "4", "8"}) {
        const Run many = runWith(threads, setup, split, args);
        EXPECT_EQ(many.result.out, one.result.out) << threads << " threads";
        EXPECT_EQ(many.result.err, one.result.err) << threads << " threads";
        EXPECT_EQ(many.result.exitCode, one.result.exitCode) << threads << " threads";
        EXPECT_TRUE(many.files == one.files) << threads << " threads: the files differ";
    }
    return one.result.out;
}

std::string numbered(const char* stem, int i) { return stem + std::to_string(1000 + i); }

// An archive of many small entries among which some reach the same file,
// or a file that is already there: duplicates, "./x" and "x", "a/../y" and
// "y", a symbolic link and a hard link already in the folder, a folder
// where an entry's file would go, the archive itself, refused names.
std::vector<FixtureEntry> aliasingEntries() {
    std::vector<FixtureEntry> entries;
    int seed = 0;
    const auto add = [&](const std::string& name) {
        entries.push_back({name, patternBytes(100 + (seed * 37) % 900, seed + 1), 1, 2, 3});
        ++seed;
    };
    for (int i = 0; i < 60; ++i) add(numbered("f", i));
    add("dup");
    add("./x");
    for (int i = 60; i < 90; ++i) add(numbered("f", i));
    add("x");
    add("dup");
    add("a/../y");
    add("link");     // a link to target, which comes later
    add("hard");     // a hard link to h2, which comes later
    add("adir");     // a folder: the file cannot be written
    add("../escape");  // outside the folder: refused
    add("FileList.txt");
    add("self.pac");  // the archive itself: loaded before it is cut
    for (int i = 90; i < 150; ++i) add(numbered("f", i));
    add("y");
    add("target");
    add("h2");
    add(numbered("f", 3));
    add("dup");
    return entries;
}

void splitSetup(const TempDir& dir) {
    fs::create_directories(dir / "out/a");
    fs::create_directories(dir / "out/adir");
    writeBytes(dir / "out/self.pac", buildArchive(aliasingEntries()));
    writeBytes(dir / "out/h2", "old");
    fs::create_hard_link(dir / "out/h2", dir / "out/hard");
    std::error_code ec;
    fs::create_symlink("target", dir / "out/link", ec);  // skipped where links cannot be made
}

TEST(ParallelRuns, ArcsplitWhereEntriesReachTheSameFile) {
    const std::string out = expectSameAsOneThread(splitSetup, true, {"out/self.pac", "out/"});
    // The case reaches what it is meant to.
    EXPECT_NE(out.find("ERROR: Could not save file 'out/adir'\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ERROR: Refusing to write 'out/../escape'"), std::string::npos) << out;
    EXPECT_NE(out.find("ERROR: Refusing to write 'out/FileList.txt'"), std::string::npos);
    EXPECT_NE(out.find("Extracting: f1149\n"), std::string::npos);
}

// The same archive unpacked with --parents, among entries in folders made on
// the way: folders shared by many entries and made in the middle of the
// run, a file where a later entry needs a folder and a folder where a later
// entry's file goes, a name that leaves the folder on its way, a folder
// link already there and the list's path.
std::vector<FixtureEntry> parentsEntries() {
    std::vector<FixtureEntry> entries = aliasingEntries();
    int seed = 500;
    const auto add = [&](const std::string& name) {
        entries.push_back({name, patternBytes(100 + (seed * 37) % 900, seed + 1), 1, 2, 3});
        ++seed;
    };
    for (int i = 0; i < 120; ++i) {
        add("tree/" + std::to_string(i % 7) + "/" + std::to_string(i % 3) + "/" + numbered("g", i));
        if (i == 30) add("tree/1");  // a folder made already: not written
        if (i == 40) add("file");
        if (i == 41) add("file/inner");  // a file in the way: no folder
        if (i == 50) add("x/../../out/made/z");  // leaves on its way: nothing made
        if (i == 60) add("FileList.txt/w");  // no folder where the list goes
        if (i == 70) add("alink/deep/w");  // through the link a/ already there
    }
    return entries;
}

void parentsSetup(const TempDir& dir) {
    splitSetup(dir);
    writeBytes(dir / "out/self.pac", buildArchive(parentsEntries()));
    std::error_code ec;
    fs::create_directory_symlink("a", dir / "out/alink", ec);
}

TEST(ParallelRuns, ArcsplitMakingFoldersOnTheWay) {
    const std::string out =
        expectSameAsOneThread(parentsSetup, true, {"--parents", "out/self.pac", "out/"});
    EXPECT_NE(out.find("Extracting: tree/6/2/g1104\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ERROR: Could not make folder 'out/file': "), std::string::npos) << out;
    EXPECT_NE(out.find("ERROR: Could not save file 'out/tree/1'\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ERROR: Refusing to write 'out/FileList.txt/w'"), std::string::npos);
}

// Small entries, whose files the workers make ahead of their turn, where
// many reach the same file: the same names over and over, other spellings
// of them, and names that meet through a folder link already there, so
// that now and then a later entry makes the file before an earlier one
// finds it. Run a few times over, into an empty folder and over the files
// of an earlier run, with and without --parents.
std::vector<FixtureEntry> sharedNameEntries() {
    std::vector<FixtureEntry> entries;
    // A slow entry, then a name that the next entry spells again, and no
    // later one: the worker that takes the slow one often comes to the name
    // after the file is made for the next entry, whose bytes must stay.
    for (int i = 0; i < 60; ++i) {
        entries.push_back({numbered("slow", i), patternBytes(200000, i), 1, 2, 3});
        entries.push_back({numbered("d", i), patternBytes(10 + i, i * 7), 1, 2, 3});
        entries.push_back({"./" + numbered("d", i), patternBytes(20 + i, i * 7 + 1), 1, 2, 3});
    }
    // A slow entry and a name, handed together, then enough entries that
    // another thread (a worker, or the deciding thread where the workers
    // fall behind) takes a later group while the slow one is copied, and
    // there the name is spelled again: its file is often made before the
    // earlier entry's, whose bytes must not stay.
    for (int i = 0; i < 30; ++i) {
        entries.push_back({numbered("busy", i), patternBytes(200000, i + 1), 1, 2, 3});
        entries.push_back({numbered("e", i), patternBytes(30 + i, i * 5), 1, 2, 3});
        for (int filler = 0; filler < 40; ++filler) {
            entries.push_back({numbered("f", i * 100 + filler), patternBytes(5, filler), 1, 2, 3});
            if (filler == 20) {
                entries.push_back({"./" + numbered("e", i), patternBytes(40 + i, i * 5 + 2), 1, 2, 3});
            }
        }
    }
    // A small entry, then a larger one of the same name, whose file the
    // deciding thread makes itself, often before a worker comes to the
    // small one's.
    for (int i = 0; i < 20; ++i) {
        entries.push_back({numbered("g", i), patternBytes(60 + i, i * 3), 1, 2, 3});
        entries.push_back({"./" + numbered("g", i), patternBytes(300000, i * 3 + 1), 1, 2, 3});
    }
    for (int i = 0; i < 600; ++i) {
        std::string name = numbered("n", i % 23);
        if (i % 5 == 1) name = "./" + name;
        if (i % 7 == 2) name = "sub/../" + name;
        if (i % 11 == 3) name = "a/" + numbered("m", i % 4);
        if (i % 13 == 4) name = "alink/" + numbered("m", i % 4);
        if (i % 17 == 5) name = numbered("u", i);  // a name of its own
        entries.push_back({name, patternBytes(1 + (i * 41) % 3000, i + 3), 1, 2, 3});
    }
    return entries;
}

TEST(ParallelRuns, ArcsplitWhereSmallEntriesMadeAheadReachTheSameFile) {
    const std::string archive = buildArchive(sharedNameEntries());
    for (const bool over : {false, true}) {
        for (const bool parents : {false, true}) {
            SCOPED_TRACE(std::string(over ? "over an earlier run" : "into an empty folder") +
                         (parents ? ", --parents" : ""));
            const auto setup = [&](const TempDir& dir) {
                fs::create_directories(dir / "out/a");
                fs::create_directories(dir / "out/sub");
                std::error_code ec;
                fs::create_directory_symlink("a", dir / "out/alink", ec);
                writeBytes(dir / "x.pac", archive);
                if (!over) return;
                // (Where no folder link can be made, its entries fail.)
                runArcsplit({"x.pac", "out/"}, dir.path(), {{"ARCTOOLS_THREADS", "1"}});
                fs::remove(dir / ("out/" + numbered("n", 5)));  // one made again
            };
            std::vector<std::string> args = {"x.pac", "out/"};
            if (parents) args.insert(args.begin(), "-p");
#ifdef _WIN32
            const int rounds = 1;  // a process starts slowly under wine
#else
            const int rounds = 3;
#endif
            for (int round = 0; round < rounds; ++round) {
                const std::string out = expectSameAsOneThread(setup, true, args);
                EXPECT_NE(out.find("Extracting: alink/m1003\n"), std::string::npos);
            }
        }
    }
}

// arcmerge over many inputs, some listed twice or under another spelling,
// some missing, a folder, one outside the folder, and the output itself
// (an archive from an earlier run, which the run reads as it was).
void mergeSetup(const TempDir& dir) {
    fs::create_directories(dir / "in/sub");
    std::string list;
    for (int i = 0; i < 150; ++i) {
        writeBytes(dir / ("in/" + numbered("f", i)), patternBytes(50 + (i * 53) % 700, i + 7));
        list += numbered("f", i) + " " + std::to_string(i) + " 0 1\n";
        if (i == 20) list += "./" + numbered("f", 3) + " 1 2 3\nmissing 4 5 6\nsub 7 8 9\n";
        if (i == 70) list += "out.pac 1 1 1\n../escape 2 2 2\nsub/../" + numbered("f", 9) + " 3 3 3\n";
        if (i == 120) list += numbered("f", 120) + " 9 9 9\n";
    }
    writeBytes(dir / "in/FileList.txt", list);
    writeBytes(dir / "in/out.pac", patternBytes(5000, 99));
}

TEST(ParallelRuns, ArcmergeWhereInputsReachTheSameFileOrTheOutput) {
    const std::string out =
        expectSameAsOneThread(mergeSetup, false, {"in/", "FileList.txt", "in/out.pac"});
    EXPECT_NE(out.find("ERROR: Refusing to read 'in/../escape'"), std::string::npos) << out;
    EXPECT_NE(out.find("ERROR: Could not load file 'in/sub'"), std::string::npos) << out;
    EXPECT_NE(out.find("Adding file f1149 to archive\n"), std::string::npos);
}

// arcmerge where inputs are read ahead and gathered into large writes: many
// small inputs (several writes' worth), inputs on either side of the size
// read whole, large ones copied on their own, empty and missing ones, a
// folder and a refused name among them, so that every kind of entry starts
// and ends a gathered write somewhere.
void gatheredSetup(const TempDir& dir) {
    fs::create_directories(dir / "in/sub");
    std::string list;
    const std::size_t sizes[] = {65536, 65537, 300000, 0, 1, 4096, 200000, 2 * 1024 * 1024 + 5};
    for (int i = 0; i < 700; ++i) {
        const std::size_t size = i % 50 == 7 ? sizes[(i / 50) % 8] : 1000 + (i * 977) % 9000;
        writeBytes(dir / ("in/" + numbered("g", i)), patternBytes(size, i + 3));
        list += numbered("g", i) + " " + std::to_string(i) + " 0 1\n";
        if (i == 100) list += "missing 1 1 1\nsub 2 2 2\n../escape 3 3 3\n";
        if (i == 400) list += numbered("g", 17) + " 4 4 4\n" + numbered("g", 7) + " 5 5 5\n";
    }
    writeBytes(dir / "in/FileList.txt", list);
}

TEST(ParallelRuns, ArcmergeGatheringSmallInputsBetweenLargeOnes) {
    const std::string out =
        expectSameAsOneThread(gatheredSetup, false, {"in/", "FileList.txt", "out.pac"});
    EXPECT_NE(out.find("ERROR: Could not load file 'in/sub'"), std::string::npos) << out;
    EXPECT_NE(out.find("Adding file g1699 to archive\n"), std::string::npos);
    // The archive holds every input where the directory says.
    TempDir dir;
    gatheredSetup(dir);
    ASSERT_EQ(runArcmerge({"in/", "FileList.txt", "out.pac"}, dir.path()).exitCode, 255);
    const std::string archive = readBytes(dir / "out.pac");
    fs::create_directory(dir / "back");
    ASSERT_EQ(runArcsplit({"out.pac", "back/"}, dir.path()).exitCode, 0);
    for (int i : {0, 7, 57, 107, 357, 699}) {
        EXPECT_TRUE(readBytes(dir / ("back/" + numbered("g", i))) ==
                    readBytes(dir / ("in/" + numbered("g", i))))
            << numbered("g", i);
    }
    EXPECT_GT(archive.size(), 3u * 1024 * 1024);
}

#ifndef _WIN32
// A disk that fills in the middle of the entries (a large entry first, then
// many small ones; 5,000 KiB of room): the room is taken in entry order, so
// every number of threads meets the full disk at the same entry and leaves
// the same lines, status and files as one thread.
TEST(ParallelRuns, AFullDiskStopsEveryThreadCountAtTheSameEntry) {
    if (!runningAsRoot()) GTEST_SKIP() << "mounting a small disk needs root";
    std::vector<FixtureEntry> entries = {{"A", patternBytes(4000000, 1), 1, 2, 3}};
    std::string list = "A 1 2 3\n";
    std::vector<FixtureEntry> inFolders = entries;
    for (int i = 0; i < 60; ++i) {
        entries.push_back({numbered("B", i), patternBytes(65536, i + 2), 4, 5, 6});
        list += numbered("B", i) + " 4 5 6\n";
        // Each in a folder of its own, which --parents makes on the way.
        inFolders.push_back({numbered("d", i) + "/B", patternBytes(65536, i + 2), 4, 5, 6});
    }
    for (const char* mode : {"arcsplit", "arcsplit --parents", "arcmerge"}) {
        SCOPED_TRACE(mode);
        const bool split = mode[3] == 's';
        const bool parents = std::string(mode).size() > 8;
        std::map<std::string, std::string> oneFiles;
        RunResult one;
        for (const char* threads : {"1", "2", "8"}) {
            TempDir dir;
            fs::create_directory(dir / "disk");
            SmallDisk disk(dir / "disk", 5000);
            if (!disk.mounted()) GTEST_SKIP() << disk.why();
            fs::create_directory(dir / "in");
            for (const FixtureEntry& e : entries) writeBytes(dir / ("in/" + e.name), e.data);
            writeBytes(dir / "in/FileList.txt", list);
            writeBytes(dir / "x.pac", buildArchive(parents ? inFolders : entries));
            const Environment env = {{"ARCTOOLS_THREADS", threads}};
            const RunResult r =
                parents ? runArcsplit({"-p", "x.pac", "disk/"}, dir.path(), env)
                : split ? runArcsplit({"x.pac", "disk/"}, dir.path(), env)
                        : runArcmerge({"in/", "FileList.txt", "disk/o.pac"}, dir.path(), env);
            const std::map<std::string, std::string> files = snapshot(dir / "disk");
            if (std::string(threads) == "1") {
                one = r;
                oneFiles = files;
                // The case reaches what it is meant to: the large entry is
                // whole, and a later one meets the full disk.
                EXPECT_EQ(r.exitCode, 255);
                EXPECT_NE(r.out.find(parents ? "Extracting: d1000/B\n"
                                     : split ? "Extracting: B1000\n"
                                             : "Adding file B1000 to archive\n"),
                          std::string::npos) << r.out;
                EXPECT_NE(r.out.find("ERROR: Could not"), std::string::npos) << r.out;
                if (split) {
                    EXPECT_TRUE(files.at("A") == entries[0].data);
                }
                continue;
            }
            EXPECT_EQ(r.out, one.out) << threads << " threads";
            EXPECT_EQ(r.exitCode, one.exitCode) << threads << " threads";
            EXPECT_TRUE(files == oneFiles) << threads << " threads: the files differ";
        }
    }
}

// A disk that holds few more files: every thread count makes the same
// files and meets the limit at the same entry, whoever makes the files.
TEST(ParallelRuns, ADiskThatHoldsFewFilesStopsEveryThreadCountAtTheSameEntry) {
    if (!runningAsRoot()) GTEST_SKIP() << "mounting a small disk needs root";
    std::vector<FixtureEntry> entries;
    for (int i = 0; i < 200; ++i) {
        entries.push_back({numbered("f", i), patternBytes(50 + i, i + 1), 1, 2, 3});
    }
    const std::string archive = buildArchive(entries);
    RunResult one;
    std::map<std::string, std::string> oneFiles;
    for (const char* threads : {"1", "2", "8"}) {
        TempDir dir;
        fs::create_directory(dir / "disk");
        SmallDisk disk(dir / "disk", 4096, "tmpfs", 120);
        if (!disk.mounted()) GTEST_SKIP() << disk.why();
        writeBytes(dir / "x.pac", archive);
        const RunResult r =
            runArcsplit({"x.pac", "disk/"}, dir.path(), {{"ARCTOOLS_THREADS", threads}});
        const std::map<std::string, std::string> files = snapshot(dir / "disk");
        if (std::string(threads) == "1") {
            one = r;
            oneFiles = files;
            // The case reaches what it is meant to: some files are made, and
            // a later one meets the limit.
            EXPECT_EQ(r.exitCode, 255);
            EXPECT_NE(r.out.find("Extracting: f1050\n"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("ERROR: Could not save file 'disk/f1150'"), std::string::npos)
                << r.out;
            continue;
        }
        EXPECT_EQ(r.out, one.out) << threads << " threads";
        EXPECT_EQ(r.exitCode, one.exitCode) << threads << " threads";
        EXPECT_TRUE(files == oneFiles) << threads << " threads: the files differ";
    }
}

// A process allowed few open files (ulimit -n 48): the threads hold no more
// files open at once than it may, so every number of threads gives what one
// thread gives, here where one thread has files to spare. arcmerge's helpers
// open large inputs ahead of their turn; arcsplit's workers each hold an
// entry's file until its copy ends, held at the middle of one large entry
// so that the later ones pile up.
TEST(ParallelRuns, FewOpenFilesAllowedGiveWhatOneThreadGives) {
    std::vector<FixtureEntry> entries;
    for (int i = 0; i < 300; ++i) {
        const std::size_t size = i == 5 ? 8u << 20 : 70000 + i;
        entries.push_back({numbered("e", i), patternBytes(size, i + 1), 1, 2, 3});
    }
    const std::string archive = buildArchive(entries);
    const auto limited = [](const std::string& program, const std::string& args) {
        return std::vector<std::string>{"-c", "ulimit -n 48 && exec \"$0\" " + args, program};
    };
    for (const bool split : {true, false}) {
        SCOPED_TRACE(split ? "arcsplit" : "arcmerge");
        RunResult one;
        for (const char* threads : {"1", "2", "8"}) {
            TempDir dir;
            fs::create_directories(dir / "in");
            fs::create_directories(dir / "out");
            std::string list;
            for (const FixtureEntry& entry : entries) {
                writeBytes(dir / ("in/" + entry.name), entry.data);
                list += entry.name + " 1 2 3\n";
            }
            writeBytes(dir / "in/FileList.txt", list);
            writeBytes(dir / "x.pac", archive);
            const Environment env = {{"ARCTOOLS_THREADS", threads}};
            const RunResult r =
                split ? run("/bin/sh", limited(toolPath(ARCSPLIT_EXE), "x.pac out/"), dir.path(), env)
                      : run("/bin/sh", limited(toolPath(ARCMERGE_EXE), "in/ FileList.txt o.pac"),
                            dir.path(), env);
            if (std::string(threads) == "1") {
                one = r;
                ASSERT_EQ(r.exitCode, 0) << r.out.substr(0, 2000);
            }
            EXPECT_TRUE(r.out == one.out) << threads << " threads:\n" << r.out.substr(0, 3000);
            EXPECT_EQ(r.exitCode, one.exitCode) << threads << " threads";
            if (split) {
                EXPECT_TRUE(readBytes(dir / "out/e1005") == entries[5].data) << threads;
            } else {
                EXPECT_TRUE(readBytes(dir / "o.pac") == archive) << threads << " threads";
            }
        }
    }
}
#endif

}  // namespace
