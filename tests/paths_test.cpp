// Unit tests of the lexical path checks with which the extractor refuses
// names that would leave its output folder or overwrite the file list, and of
// the file-system probes the builder uses to tell a missing file from one it
// could not read.
#include <gtest/gtest.h>

#include <cctype>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#ifndef _WIN32
#include "bounded_run.h"
#endif
#include "paths.h"
#include "test_support.h"

using namespace testing_support;

namespace {

struct StaysCase {
    std::string folder;
    std::string name;
    bool stays;
    std::string why;
};

void checkStays(const StaysCase* begin, const StaysCase* end) {
    for (const StaysCase* c = begin; c != end; ++c) {
        SCOPED_TRACE(std::string("folder \"") + c->folder + "\", name \"" + c->name + "\": " +
                     c->why);
        EXPECT_EQ(staysInFolder(c->folder, c->name), c->stays);
    }
}

}  // namespace

// The folder argument is a plain prefix: the folder that files land in is the
// argument up to its last separator, or the current folder when it has none.
TEST(StaysInFolder, ResolvesDotAndDotDotLexicallyAgainstTheFolderPrefix) {
    const StaysCase cases[] = {
        {"out/", "a", true, "plain name"},
        {"out/", "sub/a", true, "into a subfolder"},
        {"out/", "../a", false, "climbs out"},
        {"out/", "..", false, "the parent itself"},
        {"out/", "sub/../a", true, "climbs back into the folder"},
        {"out/", "sub/../../a", false, "climbs out through a subfolder"},
        {"out/", "a/../../out/x", true, "leaves and comes back to the same folder"},
        {"out/", "../outside/x", false, "a sibling folder"},
        {"out/", "./a", true, "dot is the folder itself"},
        {"out/", "sub/./a", true, "dot inside the name"},
        // "out/." and "out/sub/.." resolve to the output folder itself, which
        // is inside; saving a file there then fails on its own.
        {"out/", ".", true, "the folder itself"},
        {"out/", "sub/..", true, "the folder itself"},
        {"out/", "/x", true, "joined as out//x"},
        {"out", "x", true, "outx, beside out in the current folder"},
        {"out", "/x", true, "out/x, inside the current folder"},
        {"out", "/../x", true, "out/../x is x in the current folder"},
        {"out", "/../../x", false, "climbs above the current folder"},
        {"", "a", true, "current folder"},
        {"", "../x", false, "climbs above the current folder"},
        {"", "a/../../x", false, "climbs above the current folder"},
        {"", "/x", false, "absolute, outside any relative folder"},
        {"", "/", false, "the root"},
        {"./", "../x", false, "climbs above the current folder"},
        {"../out/", "x", true, "a folder above the current one"},
        {"../out/", "../out/x", true, "leaves and comes back"},
        {"../out/", "../x", false, "climbs out"},
        {"a/b/", "../x", false, "into a/, the parent"},
        {"a/b/", "../b/x", true, "back into a/b/"},
        {"a/b/", "../../x", false, "two levels up"},
        {"a/b/", "c/../../b/x", true, "back into a/b/"},
        {"a//b/", "../x", false, "doubled separators do not count as levels"},
        {"/", "x", true, "the root folder"},
        {"/", "../etc/x", true, "above the root is the root"},
        {"/", "../../x", true, "above the root is the root"},
        {"/tmp/out/", "x", true, "absolute folder"},
        {"/tmp/out/", "../x", false, "absolute folder, climbs out"},
        {"/tmp/out/", "/../../x", false, "/tmp/out//../../x is /x"},
        {"/tmp/out/", "../out/x", true, "leaves and comes back"},
    };
    checkStays(std::begin(cases), std::end(cases));
}

#ifndef _WIN32
// Only "/" separates, and only a leading one anchors a path: backslashes and
// drive letters are ordinary characters of a name.
TEST(StaysInFolder, PosixNamesWithBackslashesDriveLettersAndDoubledSlashes) {
    const StaysCase cases[] = {
        {"out/", "//x", true, "joined as out///x"},
        {"out/", "..\\x", true, "a file named ..\\x"},
        {"out/", "\\x", true, "a file named \\x"},
        {"out/", "C:x", true, "a file named C:x"},
        {"out/", "C:\\x", true, "a file named C:\\x"},
        {"out/", "\\\\server\\share\\x", true, "a file named \\\\server\\share\\x"},
        // "out\\" holds no separator, so files land in the current folder.
        {"out\\", "x", true, "out\\x in the current folder"},
        {"out\\", "../x", true, "x in a folder named out\\.."},
        {"out\\", "/../../x", false, "out\\/../../x climbs above the current folder"},
    };
    checkStays(std::begin(cases), std::end(cases));
}
#endif

#ifdef _WIN32
TEST(StaysInFolder, BothSeparatorsAndDriveAndShareNamesOnWindows) {
    const StaysCase cases[] = {
        {"out\\", "a", true, "plain name"},
        {"out\\", "..\\a", false, "climbs out with backslashes"},
        {"out/", "..\\a", false, "climbs out with a backslash"},
        {"out\\", "../a", false, "climbs out with a slash"},
        {"out\\", "sub\\..\\a", true, "climbs back into the folder"},
        {"out\\", "sub/..\\..\\a", false, "mixed separators, climbs out"},
        {"out/", "C:x", false, "drive-relative name"},
        {"out/", "C:\\x", false, "drive-absolute name"},
        {"out/", "c:/x", false, "drive-absolute name"},
        {"out/", "\\\\server\\share\\x", false, "a network share"},
        {"out/", "//server/share/x", false, "a network share"},
        {"out/", "//x", false, "a network path"},
        {"", "\\x", false, "rooted, outside any relative folder"},
        {"C:\\out\\", "x", true, "absolute folder"},
        {"C:\\out\\", "..\\x", false, "absolute folder, climbs out"},
        {"C:\\", "..\\x", true, "above the root is the root"},
    };
    checkStays(std::begin(cases), std::end(cases));
}
#endif

// "C:" is not the root of drive C but its current folder, the one that
// "C:name" lands in: ".." from there climbs out. The drive of the current
// folder is used, so that Windows's own reading of the paths counts too.
TEST(StaysInFolder, DriveRelativeFolderArgumentsStartInTheDrivesCurrentFolder) {
#ifndef _WIN32
    GTEST_SKIP() << "on Linux a drive letter and colon are ordinary characters of a name";
#else
    const std::string drive = std::filesystem::current_path().string().substr(0, 2);
    const std::string other = drive == "Q:" ? "R:" : "Q:";
    const StaysCase cases[] = {
        {drive, "x", true, "in the drive's current folder"},
        {drive, "sub\\..\\x", true, "climbs back into the folder"},
        {drive, "..\\x", false, "the parent of the drive's current folder"},
        {drive, "..\\..\\x", false, "two levels above the drive's current folder"},
        {drive, "sub\\..\\..\\x", false, "climbs out through a subfolder"},
        {drive, "\\x", false, "the root of the drive"},
        {drive + "pre", "x", true, "prex in the drive's current folder"},
        {drive + "pre", "\\..\\x", true, "pre\\..\\x is x in the drive's current folder"},
        {drive + "pre", "\\..\\..\\x", false, "climbs above the drive's current folder"},
        {drive + ".\\", "x", true, "dot is the drive's current folder"},
        {drive + ".\\", "..\\..\\x", false, "climbs above the drive's current folder"},
        {drive + "..\\", "x", true, "the parent folder, named from the drive"},
        {drive + "..\\", "..\\x", false, "climbs above that parent"},
        {other, "..\\x", false, "another drive's current folder"},
        {other + "pre", "\\..\\..\\x", false, "another drive's current folder"},
    };
    checkStays(std::begin(cases), std::end(cases));
#endif
}

// A colon never belongs to a plain file in the folder: it names a drive or,
// on NTFS, a data stream of a file ("FileList.txt::$DATA" is the list).
TEST(StaysInFolder, NamesHoldingAColonAreRefusedOnWindows) {
#ifndef _WIN32
    GTEST_SKIP() << "on Linux a colon is an ordinary character of a name";
#else
    const StaysCase cases[] = {
        {"out\\", "FileList.txt::$DATA", false, "the list's unnamed data stream"},
        {"out\\", "a:b", false, "stream b of file a"},
        {"out\\", "a:b:$DATA", false, "stream b of file a, with its type"},
        {"out\\", "sub\\a:b", false, "a stream in a subfolder"},
        {"out\\", "x:", false, "a trailing colon"},
        {"C:\\out\\", "x:y", false, "absolute folder"},
        {"", "a:b", false, "current folder"},
    };
    checkStays(std::begin(cases), std::end(cases));
#endif
}

// Device names are devices in every folder, whatever follows them: trailing
// colons, dots and spaces and any extension are dropped before the check.
TEST(StaysInFolder, DeviceNamesInEverySpellingAreRefusedOnWindows) {
#ifndef _WIN32
    GTEST_SKIP() << "on Linux device names are ordinary names";
#else
    // The superscript digits are the characters the ANSI code page spells
    // them with, where it has them.
    std::vector<std::string> devices = {
        "CON", "nul.txt", "CON .txt", "nul. .", "NUL:", "CON:", "aux:", "prn::",
        "COM0", "lpt0", "COM9.log", "CONIN$", "conout$",
        "CONOUT$.txt", "CONIN$ .", "sub\\COM0\\x",
    };
    for (const wchar_t* superscript :
         {L"COM\u00b9", L"com\u00b2", L"LPT\u00b3.txt", L"LPT\u00b9\\x"}) {
        if (!inCodePage(superscript).empty()) devices.push_back(inCodePage(superscript));
    }
    for (const std::string& name : devices) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(staysInFolder("out\\", name));
    }
    std::vector<std::string> plainNames = {
        "COM", "LPT10", "CONIN", "CONOUT", "CONIN$x", "NULL", "xCON", "auxiliary.txt", "COMA",
    };
    for (const wchar_t* other : {L"COM\u00b4", L"COM\u00b9\u00b9", L"COM\u00c2\u00b9"}) {
        if (!inCodePage(other).empty()) plainNames.push_back(inCodePage(other));
    }
    for (const std::string& name : plainNames) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(staysInFolder("out\\", name));
    }
#endif
}

TEST(SameLexicalPath, MatchesSpellingsOfTheSamePathOnly) {
    struct Case {
        const char* folder;
        const char* name;
        const char* other;
        bool same;
    };
    const Case cases[] = {
        {"out/", "FileList.txt", "FileList.txt", true},
        {"out/", "./FileList.txt", "FileList.txt", true},
        {"out/", "sub/../FileList.txt", "FileList.txt", true},
        {"out/", ".//./FileList.txt", "FileList.txt", true},
        {"out/", "../out/FileList.txt", "FileList.txt", true},
        {"", "./FileList.txt", "FileList.txt", true},
        {"", "a/b/../../FileList.txt", "FileList.txt", true},
        {"out", "/FileList.txt", "/./FileList.txt", true},
        {"out/", "sub/FileList.txt", "FileList.txt", false},
        {"out/", "../FileList.txt", "FileList.txt", false},
        {"out/", "FileList.txt.bak", "FileList.txt", false},
        {"out/", "FileList", "FileList.txt", false},
        {"out/", "", "FileList.txt", false},
#ifndef _WIN32
        {"out/", "filelist.txt", "FileList.txt", false},  // POSIX names are case-sensitive
        {"out/", ".\\FileList.txt", "FileList.txt", false},
#else
        {"out/", ".\\FileList.txt", "FileList.txt", true},
        {"out\\", "sub\\..\\FileList.txt", "FileList.txt", true},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("folder \"") + c.folder + "\", \"" + c.name + "\" vs \"" +
                     c.other + "\"");
        EXPECT_EQ(sameLexicalPath(c.folder, c.name, c.other), c.same);
        EXPECT_EQ(sameLexicalPath(c.folder, c.other, c.name), c.same);  // symmetric
    }
}

// A name that reads as spelled gets every answer that walking its text
// would give: here the walk is forced by spelling the same path with a "/."
// at its end, for every name of up to five characters of 'a', '.' and '/'
// below folder arguments of every shape.
TEST(ReadsAsSpelled, GivesTheAnswersOfTheWholeWalk) {
#ifdef _WIN32
    EXPECT_FALSE(readsAsSpelled("a"));  // Windows converts and trims every name
#else
    const std::pair<const char*, bool> spelled[] = {
        {"a", true},     {".a", true},   {"..a", true},  {"a..", true}, {"a/.b", true},
        {"", false},     {".", false},   {"..", false},  {"/a", false}, {"a/", false},
        {"a//b", false}, {"./a", false}, {"a/..", false}, {"a/./b", false}};
    for (const auto& [name, expected] : spelled) {
        EXPECT_EQ(readsAsSpelled(name), expected) << '"' << name << '"';
    }
    const char* const folders[] = {"out/", "", "pre", "out/pre.", "out/.", "out/..", "o/./",
                                   "o/../", "../o/", "/", "/o//", "a"};
    std::vector<std::string> names = {"FileList.txt", "a/FileList.txt"};
    std::vector<std::string> shorter = {""};
    for (int length = 1; length <= 5; ++length) {
        std::vector<std::string> longer;
        for (const std::string& name : shorter) {
            for (char c : {'a', '.', '/'}) longer.push_back(name + c);
        }
        names.insert(names.end(), longer.begin(), longer.end());
        shorter = std::move(longer);
    }
    std::size_t checked = 0;
    for (const char* folder : folders) {
        for (const std::string& name : names) {
            if (!readsAsSpelled(name)) continue;
            SCOPED_TRACE(std::string("folder \"") + folder + "\", name \"" + name + "\"");
            const std::string walkedSpelling = name + "/.";
            EXPECT_EQ(staysInFolder(folder, name), staysInFolder(folder, walkedSpelling));
            EXPECT_EQ(openedPath(folder, name), openedPath(folder, walkedSpelling));
            EXPECT_EQ(sameLexicalPath(folder, name, "FileList.txt"),
                      sameLexicalPath(folder, walkedSpelling, "FileList.txt"));
            EXPECT_EQ(sameLexicalPath(folder, name, "a.a"),
                      sameLexicalPath(folder, walkedSpelling, "a.a"));
            ++checked;
        }
    }
    EXPECT_GT(checked, 500u);
#endif
}

namespace {

// The keys of the walked components of `name`, joined by '|'.
std::string walked(const std::string& name) {
    std::string out;
    for (const NameComponent& component : walkedComponents(name)) {
        if (!out.empty()) out += '|';
        // Windows compares names in upper case; the cases below are in lower.
        for (char c : component.key) out += static_cast<char>(std::tolower(c));
    }
    return out;
}

std::string repeated(const std::string& text, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += text;
    return out;
}

}  // namespace

// A folder argument that names a folder gets a separator at its end when it
// has none there, so that names land inside it; one that already places
// files in the folder it names stays as it is.
TEST(FolderPrefix, PutsASeparatorAfterAFolderNamedWithoutOne) {
    const std::pair<std::string, std::string> cases[] = {
        {"out/", "out/"},
        {"", ""},  // the current folder
        {"/", "/"},
        {"../out//", "../out//"},
#ifdef _WIN32
        {"out", "out\\"},
        {".", ".\\"},
        {"..", "..\\"},
        {"out\\", "out\\"},
        {"a/b", "a/b/"},  // the separator the argument already uses
        {"a\\b", "a\\b\\"},
        {"a/b\\c", "a/b\\c\\"},
        {"a\\b/c", "a\\b/c/"},
        {"C:", "C:"},  // the current folder of drive C
        {"C:\\", "C:\\"},
        {"C:out", "C:out\\"},
        {"\\\\server\\share", "\\\\server\\share\\"},
#else
        {"out", "out/"},
        {".", "./"},
        {"..", "../"},
        {"a/b", "a/b/"},
        {"out\\", "out\\/"},  // a backslash is a character of a name
        {"C:", "C:/"},
#endif
    };
    for (const auto& [argument, prefix] : cases) {
        SCOPED_TRACE(argument);
        EXPECT_EQ(folderPrefix(argument), prefix);
    }
}

// "." and ".." are resolved in the text: what is climbed over is never
// walked; a name that resolves to nothing is the folder itself, and a
// trailing separator stays as an empty last component.
TEST(WalkedComponents, ResolveDotAndDotDotInTheText) {
    const std::pair<std::string, std::string> cases[] = {
        {"a", "a"},
        {"a/b", "a|b"},
        {"a//b", "a|b"},
        {"/a", "a"},
        {"./a", "a"},
        {"a/.", "a"},
        {"a/b/..", "a"},
        {"x/../a", "a"},
        {"FileList.txt/../x", "x"},
        {"../a", "a"},  // whether it stays in the folder is asked elsewhere
        {".", "."},
        {"x/..", "."},
        {"a/", "a|"},
        {"a/./", "a|"},
        {"a" + repeated("/.", 2100), "a"},
        {repeated("./", 2046) + "ff", "ff"},
#ifdef _WIN32
        {"A\\b.", "a|b"},
        {"x./y", "x|y"},   // a folder loses one trailing dot
        {"x/.../y", "x|...|y"},  // a name of its own, which no folder can have
        {"x/y. .", "x|y"},  // the last component all its dots and spaces
        {"x/...", "x|"},    // and with nothing left, names the folder before it
#else
        {"a\\b", "a\\b"},
        {"x/.../y", "x|...|y"},
#endif
    };
    for (const auto& [name, keys] : cases) {
        SCOPED_TRACE(name.substr(0, 40));
        EXPECT_EQ(walked(name), keys);
    }
    // Each component once, whatever the depth.
    EXPECT_EQ(walkedComponents(repeated("a/", 30000) + "x").size(), 30001u);
}


// A component is measured as the system measures a name, 255 at most: in
// bytes on POSIX systems; on Windows in UTF-16 units, so a double-byte
// character of the code page counts once.
TEST(ComponentFault, MeasuresANameAsTheSystemDoes) {
    const std::string tooLong = "a component of its name is longer than 255 bytes";
    EXPECT_EQ(componentFault(std::string(255, 'n')), "");
    EXPECT_EQ(componentFault(std::string(256, 'n')), tooLong);
#ifdef _WIN32
    // A double-byte character where the code page has one, else a letter
    // of one byte beyond ASCII.
    std::string letter;
    for (const wchar_t* candidate : {L"\u4e9c", L"\uac02", L"\u00e9", L"\u0439"}) {
        letter = inCodePage(candidate);
        if (!letter.empty()) break;
    }
    ASSERT_FALSE(letter.empty());
    EXPECT_EQ(componentFault(repeated(letter, 128)), "");
    EXPECT_EQ(componentFault(repeated(letter, 255)), "");
    EXPECT_EQ(componentFault(repeated(letter, 256)), tooLong);
#else
    EXPECT_EQ(componentFault(repeated("\xc3\xa9", 127) + "n"), "");
    EXPECT_EQ(componentFault(repeated("\xc3\xa9", 128)), tooLong);
#endif
}

#ifndef _WIN32
namespace {

namespace fs = std::filesystem;

// --------------------------------------------- ".." beside a symbolic link

// A symbolic link already in the folder, leading elsewhere: ".." after it is
// resolved in the name's text, so it never walks back through the link; a
// name that goes on through the link is followed into it, as documented.
TEST(DotDotAndLinks, DotDotNeverCrossesALinkButALinkIsFollowed) {
    TempDir dir;
    const std::string deep = dir / "elsewhere/one/two/three";
    fs::create_directories(deep);
    fs::create_directories(dir / "out/a/b");
    fs::create_directories(dir / "in/a/b");
    fs::create_symlink(deep, dir / "out/a/b/lnk");
    fs::create_symlink(deep, dir / "in/a/b/lnk");
    // Where the system would walk "a/b/lnk/../../../x": elsewhere/x.
    writeBytes(dir / "elsewhere/x", "secret");
    writeBytes(dir / "elsewhere/one/two/three/y", "beyond the link");
    writeBytes(dir / "in/x", "inside");

    const std::string climb = "a/b/lnk/../../../x";
    writeBytes(dir / "e.pac", buildArchive({{climb, "unpacked", 1, 2, 3},
                                            {"a/b/lnk/z", "through", 4, 5, 6}}));
    const RunResult split = runBounded(kArcsplit, {"e.pac", "out/"}, inFolder(dir.path()));
    EXPECT_EQ(split.out, "Opened file e.pac\nExtracting: " + climb + "\nExtracting: a/b/lnk/z\n");
    EXPECT_EQ(split.exitCode, 0);
    EXPECT_EQ(readBytes(dir / "out/x"), "unpacked");
    EXPECT_EQ(readBytes(dir / "elsewhere/x"), "secret");
    EXPECT_EQ(readBytes(deep + "/z"), "through");  // the link is followed
    EXPECT_EQ(listFolder(dir / "elsewhere"), (std::vector<std::string>{"one", "x"}));
    EXPECT_EQ(listFolder(dir / "elsewhere/one"), std::vector<std::string>{"two"});

    writeBytes(dir / "in/FileList.txt", climb + " 1 2 3\na/b/lnk/y 4 5 6\n");
    const RunResult merged = runBounded(kArcmerge, {"in/", "FileList.txt", "o.pac"},
                                        inFolder(dir.path()));
    EXPECT_EQ(merged.out, "Opened file in/FileList.txt\nAdding file " + climb +
                              " to archive\nAdding file a/b/lnk/y to archive\n");
    EXPECT_EQ(merged.exitCode, 0);
    EXPECT_EQ(readBytes(dir / "o.pac"),
              buildArchive({{climb, "inside", 1, 2, 3}, {"a/b/lnk/y", "beyond the link", 4, 5, 6}}));
}

}  // namespace
#endif  // !_WIN32
