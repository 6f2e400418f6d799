/*
 * Splits a small two-entry archive with arcsplit, then merges the resulting folder with arcmerge
 * and expects the original bytes back.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

using namespace testing_support;

TEST(Smoke, RoundTripOfTheWorkedExample) {
    TempDir dir;
    const std::string archive = buildArchive({{"a.txt", "xyz", 1, 2, 3}, {"readme", "hi", 7, 8, 9}});
    // A fixture of the wrong size ends the test here, before either tool runs.
    ASSERT_EQ(archive.size(), 82u);
    writeBytes(dir / "in.pac", archive);
    ASSERT_TRUE(std::filesystem::create_directory(dir / "out"));
    RunResult split = runArcsplit({"in.pac", "out/"}, dir.path());
    EXPECT_EQ(split.exitCode, 0);
    EXPECT_EQ(split.out, "Opened file in.pac\nExtracting: a.txt\nExtracting: readme\n");
    // Each entry's three numbers survive only in this list: {"a.txt", "xyz", 1, 2, 3} gives "a.txt
    // 1 2 3", which the merge reads back.
    EXPECT_EQ(readBytes(dir / "out/FileList.txt"), textFileBytes("a.txt 1 2 3\nreadme 7 8 9\n"));
    RunResult merge = runArcmerge({"out/", "FileList.txt", "new.pac"}, dir.path());
    EXPECT_EQ(merge.exitCode, 0);
    EXPECT_EQ(merge.out,
              "Opened file out/FileList.txt\nAdding file a.txt to archive\n"
              "Adding file readme to archive\n");
    EXPECT_EQ(readBytes(dir / "new.pac"), archive);
}
