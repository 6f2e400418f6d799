// Unit tests of the cautious name comparisons: which names may be the file
// list's, and which may reach the file of a name added lately. A "no" where
// some file system would say "yes" lets two threads write one file in the
// wrong order, so every way of spelling one name again must answer yes.
#include "name_folding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ReachCase {
    std::string kept;
    std::string asked;
    const char* why;
};

TEST(RecentNames, EveryOtherSpellingOfANameMayReachIt) {
    const std::vector<ReachCase> cases = {
        {"x", "x", "the same name"},
        {"a/x", "b/x", "another folder, which a link may make the same"},
        {"a/x", "x", "a folder against none"},
        {"Data.BIN", "data.bin", "ASCII letters in another case"},
        {"x", "X.", "a trailing dot, which Windows drops"},
        {"x", "x . ", "trailing spaces and dots"},
        {"x", "sub/../x", "a name walked back"},
        {"x", "x/.", "a last component of \".\""},
        {"sub/x/..", "sub", "a last component of \"..\""},
        {"a\\x", "x", "the other separator"},
        {"\xC3\xA9t\xC3\xA9", "ete", "a byte beyond ASCII kept (normalising, case folding)"},
        {"ete", "\xC3\x89T\xC3\x89", "a byte beyond ASCII asked"},
        {"LONGNA~1.TXT", "longname.txt", "a short name kept"},
        {"longname.txt", "LONGNA~1.TXT", "a short name asked"},
    };
    for (const ReachCase& c : cases) {
        RecentNames names(8);
        names.add("unrelated");
        names.add(c.kept);
        EXPECT_TRUE(names.mayReach(c.asked))
            << c.why << ": '" << c.asked << "' after '" << c.kept << "'";
    }
}

TEST(RecentNames, DistinctNamesAndForgottenOnesDoNot) {
    RecentNames names(3);
    EXPECT_FALSE(names.mayReach("x")) << "nothing kept";
    for (const char* name : {"d00/f000001", "d01/f000002", "d02/f000003"}) names.add(name);
    for (const char* name : {"d00/f000004", "f000005", "f00000", "f0000011"}) {
        EXPECT_FALSE(names.mayReach(name)) << name;
    }
    EXPECT_TRUE(names.mayReach("F000002"));
    // The oldest gives way to the newest.
    names.add("d03/f000006");
    EXPECT_FALSE(names.mayReach("f000001"));
    EXPECT_TRUE(names.mayReach("f000006"));
    // A name that may be any name, while it is kept.
    names.add("\xE2\x84\xAA");  // KELVIN SIGN, which case folding reads as "k"
    EXPECT_TRUE(names.mayReach("k"));
    for (const char* name : {"g1", "g2", "g3"}) names.add(name);
    EXPECT_FALSE(names.mayReach("k"));
}

TEST(FileListName, SpellingsThatMayBeTheListsAreTold) {
    for (const char* name :
         {"FileList.txt", "filelist.TXT", "sub/FILELIST.txt", "FileList.txt.", "FileList.txt  ",
          "x/FileList.txt/.", "FILELI~1.TXT", "F\xC3\xAFleList.txt"}) {
        EXPECT_TRUE(maySpellTheList(name)) << name;
    }
    for (const char* name :
         {"FileList.txt.bak", "FileList.tx", "FileList.txt/x", "xFileList.txt", "FileList"}) {
        EXPECT_FALSE(maySpellTheList(name)) << name;
    }
}

}  // namespace
