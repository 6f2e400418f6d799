// The folder argument of the three tools, run as real processes in a scratch
// folder: one that names an existing folder (or a link to one) is that
// folder, whether or not it ends in a separator, and console lines show the
// path as joined; one that names no folder stays a plain prefix, as callers
// may rely on ("pre_" gives "pre_FileList.txt").

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
const std::string kSeparator = "\\";  // what the tools put after a bare folder
#else
const std::string kSeparator = "/";
#endif

// Relative path -> content for files, "<path>/" for folders: everything
// below `root`.
std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> tree;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(item.path(), root).generic_string();
        if (item.is_symlink() || !item.is_directory()) {
            tree[rel] = item.is_symlink() ? "-> link" : readBytes(item.path().string());
        } else {
            tree[rel + "/"] = "";
        }
    }
    return tree;
}

// One way of naming the folder: the folders made first, the working folder
// and the argument (relative to the scratch folder), where the files land
// (a prefix relative to the scratch folder) and how console lines show the
// argument as the tools join names to it.
struct Naming {
    const char* label;
    std::vector<std::string> folders;
    std::string cwd;
    std::string argument;
    std::string lands;
    std::string shown;
};

std::vector<Naming> namings() {
    std::vector<Naming> all = {
        {"FolderWithoutSeparator", {"dir"}, "", "dir", "dir/", "dir" + kSeparator},
        {"FolderWithSeparator", {"dir"}, "", "dir/", "dir/", "dir/"},
        // On Windows too the separator put there is the one the argument uses.
        {"SubfolderWithoutSeparator", {"a/dir"}, "", "a/dir", "a/dir/", "a/dir/"},
        {"Dot", {"dir"}, "dir", ".", "dir/", "." + kSeparator},
        {"DotDot", {"dir/sub"}, "dir/sub", "..", "dir/", ".." + kSeparator},
        {"EmptyIsTheWorkingFolder", {"dir"}, "dir", "", "dir/", ""},
        // Names no folder: a plain prefix, beside it.
        {"MissingFolderIsAPrefix", {}, "", "pre_", "pre_", "pre_"},
        {"FileIsAPrefix", {}, "", "f", "f", "f"},
#ifdef _WIN32
        {"BackslashedSubfolder", {"a/dir"}, "", "a\\dir", "a/dir/", "a\\dir\\"},
        {"FolderWithBackslash", {"dir"}, "", "dir\\", "dir/", "dir\\"},
#else
        {"LinkToAFolder", {"real"}, "", "link", "real/", "link/"},
        // A backslash is a character of a name: "dir\" names no folder.
        {"BackslashIsAPrefix", {"dir"}, "", "dir\\", "dir\\", "dir\\"},
#endif
    };
    return all;
}

void PrintTo(const Naming& naming, std::ostream* os) { *os << naming.label; }

// The scratch folder with the naming's folders, the file "f" for the case
// that names one, and the link "link" to "real" where links are made.
void prepare(const TempDir& dir, const Naming& naming) {
    for (const std::string& folder : naming.folders) fs::create_directories(dir / folder);
    if (naming.argument == "f") writeBytes(dir / "f", "a file");
#ifndef _WIN32
    if (naming.argument == "link") fs::create_directory_symlink("real", dir / "link");
#endif
}

class FolderArgument : public ::testing::TestWithParam<Naming> {};

const std::string kArchive = buildArchive(
    {{"a.txt", "xyz", 1, 2, 3}, {"read me", "hi", 7, 8, 9}, {"nowhere/x", "n", 4, 5, 6}});
const char kList[] = "a.txt 1 2 3\nread~me 7 8 9\nnowhere/x 4 5 6\n";

TEST_P(FolderArgument, ArcsplitWritesWhereTheArgumentLeads) {
    const Naming& naming = GetParam();
    TempDir dir;
    prepare(dir, naming);
    writeBytes(dir / "x.pac", kArchive);
    std::map<std::string, std::string> expected = snapshot(dir.path());
    expected[naming.lands + "FileList.txt"] = textFileBytes(kList);
    expected[naming.lands + "a.txt"] = "xyz";
    expected[naming.lands + "read me"] = "hi";

    const std::string archive = fs::relative(dir / "x.pac", dir / naming.cwd).generic_string();
    const RunResult result = runArcsplit({archive, naming.argument}, dir / naming.cwd);
    EXPECT_EQ(result.out, "Opened file " + archive +
                              "\nExtracting: a.txt\nExtracting: read me\nExtracting: nowhere/x\n"
                              "ERROR: Could not save file '" + naming.shown + "nowhere/x'\n");
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(snapshot(dir.path()), expected);
}

TEST_P(FolderArgument, ArcmergeReadsWhereTheArgumentLeads) {
    const Naming& naming = GetParam();
    TempDir dir;
    prepare(dir, naming);
    const std::string in = naming.lands;
    writeBytes(dir / (in + "FileList.txt"), "a.txt 1 2 3\nread~me 7 8 9\ngone 4 5 6\n");
    writeBytes(dir / (in + "a.txt"), "xyz");
    writeBytes(dir / (in + "read me"), "hi");
    const RunResult result =
        runArcmerge({naming.argument, "FileList.txt", "new.pac"}, dir / naming.cwd);
    EXPECT_EQ(result.out, "Opened file " + naming.shown +
                              "FileList.txt\nAdding file a.txt to archive\n"
                              "Adding file read me to archive\nAdding file gone to archive\n"
                              "ERROR: Could not open file '" + naming.shown + "gone'\n");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(readBytes(dir / (naming.cwd + "/new.pac")),
              buildArchive({{"a.txt", "xyz", 1, 2, 3},
                            {"read me", "hi", 7, 8, 9},
                            {"gone", "", 4, 5, 6, true}}));
}

// arclist judges paths with the folder as arcsplit will join names to it:
// a folder named without its separator lists as with it.
TEST_P(FolderArgument, ArclistJudgesAsArcsplitJoins) {
    const Naming& naming = GetParam();
    TempDir dir;
    prepare(dir, naming);
    writeBytes(dir / "x.pac", kArchive);
    const std::string archive = fs::relative(dir / "x.pac", dir / naming.cwd).generic_string();
    const RunResult bare = runArclist({archive, naming.argument}, dir / naming.cwd);
    const RunResult joined = runArclist({archive, naming.shown}, dir / naming.cwd);
    EXPECT_EQ(bare.out, joined.out);
    EXPECT_EQ(bare.exitCode, joined.exitCode);
    EXPECT_EQ(bare.exitCode, 0) << bare.out;
}

INSTANTIATE_TEST_SUITE_P(Namings, FolderArgument, ::testing::ValuesIn(namings()),
                         [](const ::testing::TestParamInfo<Naming>& info) {
                             return std::string(info.param.label);
                         });

#ifdef _WIN32
// A drive alone ("Z:") is the current folder of that drive and stays as it
// is; "Z:dir" is the folder dir there. With --parents the folders are made
// there too, never at the drive's root.
TEST(FolderArgumentOnWindows, DriveRelativeArguments) {
    TempDir dir;
    fs::create_directories(dir / "dir");
    writeBytes(dir / "x.pac", kArchive);
    const std::string drive = dir.path().substr(0, 2);
    ASSERT_EQ(drive[1], ':') << dir.path();
    struct Case {
        std::string cwd, argument, shown;
    };
    for (const bool parents : {false, true}) {
        for (const Case& c :
             {Case{"dir", drive, drive}, Case{"", drive + "dir", drive + "dir\\"}}) {
            SCOPED_TRACE(c.argument + (parents ? " with --parents" : ""));
            fs::remove_all(dir / "dir");
            fs::create_directories(dir / "dir");
            std::vector<std::string> args = {(dir / "x.pac"), c.argument};
            if (parents) args.insert(args.begin(), "--parents");
            const RunResult result = runArcsplit(args, c.cwd.empty() ? dir.path() : dir / c.cwd);
            const std::string unsaved = "ERROR: Could not save file '" + c.shown + "nowhere/x'\n";
            EXPECT_EQ(result.exitCode, parents ? 0 : 255) << result.out;
            EXPECT_EQ(result.out.find(unsaved) != std::string::npos, !parents) << result.out;
            EXPECT_EQ(readBytes(dir / "dir/FileList.txt"), textFileBytes(kList));
            EXPECT_EQ(readBytes(dir / "dir/read me"), "hi");
            EXPECT_EQ(exists(dir / "dir/nowhere/x"), parents);
            if (parents) {
                EXPECT_EQ(readBytes(dir / "dir/nowhere/x"), "n");
            }
            EXPECT_FALSE(exists(drive + "\\nowhere"));
        }
    }
}
#else
// arclist's verdict on a path at the system's length limit follows the
// folder argument as arcsplit takes it: "dir" names the folder, so a name of
// 4092 bytes makes the path "dir/<name>" of 4096 bytes, one too many; "pre"
// names none, so the same name makes "pre<name>", 4095 bytes.
TEST(FolderArgumentOnPosix, ArclistMeasuresPathsAsArcsplitJoinsThem) {
    TempDir dir;
    fs::create_directories(dir / "dir");
    std::string name;
    for (int i = 0; i < 15; ++i) name += std::string(255, 'n') + "/";
    name += std::string(252, 'f');
    ASSERT_EQ(name.size(), 4092u);
    writeBytes(dir / "x.pac", buildArchive({{name, "data"}}));
    struct Case {
        std::string argument;
        int exitCode;
    };
    for (const Case& c : {Case{"dir", 255}, Case{"dir/", 255}, Case{"pre", 0}}) {
        SCOPED_TRACE(c.argument);
        const RunResult result = runArclist({"x.pac", c.argument}, dir.path());
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out;
        EXPECT_EQ(result.out.find("path too long") != std::string::npos, c.exitCode == 255)
            << result.out;
    }
}
#endif

}  // namespace
