// Paths typed in any character and names in the ANSI code page on Windows:
// every path a user types reaches the file it names, and every name of an
// archive or a list is read in the code page the tools run in. CI runs these
// in the code pages 1252, 932 and 1251 as well as the default.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console.h"
#include "test_support.h"

#ifdef _WIN32
#include "windows_api.h"
#endif

using namespace testing_support;

namespace {

#ifdef _WIN32
// A character that this code page lacks, whose look-alike in it is a plain
// letter: a path spelled with it is the one that a plain main would have
// taken for another file.
std::wstring missingLetter() {
    for (const wchar_t* candidate : {L"\u03a9", L"\u0141", L"\u00c9", L"\u0416", L"\u0100"}) {
        const std::string fit = bestFit(candidate);
        if (inCodePage(candidate).empty() && fit.size() == 1 && fit[0] != '?') return candidate;
    }
    return std::wstring();
}

// A non-ASCII character that this code page has.
std::string codePageLetter() {
    for (const wchar_t* candidate : {L"\u20ac", L"\u0439", L"\u3042", L"\uac00", L"\u00e9"}) {
        const std::string bytes = inCodePage(candidate);
        if (!bytes.empty()) return bytes;
    }
    return std::string();
}

// The temporary folder's path (plain ASCII) as wide characters.
std::wstring wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::string readWide(const std::wstring& path) {
    std::string bytes;
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "(missing)";
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
    CloseHandle(file);
    return bytes;
}
#endif

}  // namespace

// The output, the archive and the folders are reached by the names typed,
// never by their look-alikes in the code page; the console shows the paths
// in the code page's bytes, as it always has.
TEST(CodePageArguments, EveryPathTypedReachesTheFileItNames) {
#ifndef _WIN32
    GTEST_SKIP() << "POSIX systems hand the arguments over as bytes";
#else
    const std::wstring letter = missingLetter();
    if (letter.empty()) GTEST_SKIP() << "every candidate letter is in this code page";
    const std::string lookAlike = bestFit(letter);
    TempDir dir;
    makeFolders(dir / "in");
    writeBytes(dir / "in/a.txt", "data");
    writeBytes(dir / "in/FileList.txt", "a.txt 1 2 3\n");
    // The files that a best-fit reading of the arguments would have reached.
    writeBytes(dir / (lookAlike + "mega.pac"), "precious");
    makeFolders(dir / (lookAlike + "out"));

    const RunResult merge =
        runWide(toolPath(ARCMERGE_EXE), {L"in\\", L"FileList.txt", letter + L"mega.pac"}, dir.path());
    EXPECT_EQ(merge.exitCode, 0) << merge.out;
    EXPECT_EQ(merge.out, "Opened file in\\FileList.txt\nAdding file a.txt to archive\n");
    const std::string archive = buildArchive({{"a.txt", "data", 1, 2, 3}});
    EXPECT_EQ(readWide(wide(dir.path()) + letter + L"mega.pac"), archive);
    EXPECT_EQ(readBytes(dir / (lookAlike + "mega.pac")), "precious");

    ASSERT_TRUE(CreateDirectoryW((wide(dir.path()) + letter + L"out").c_str(), nullptr));
    const RunResult split =
        runWide(toolPath(ARCSPLIT_EXE), {letter + L"mega.pac", letter + L"out\\"}, dir.path());
    EXPECT_EQ(split.exitCode, 0) << split.out;
    EXPECT_EQ(split.out, "Opened file " + lookAlike + "mega.pac\nExtracting: a.txt\n");
    EXPECT_EQ(readWide(wide(dir.path()) + letter + L"out\\a.txt"), "data");
    EXPECT_EQ(listFolder(dir / (lookAlike + "out")), std::vector<std::string>{});

    const RunResult listed = runWide(toolPath(ARCLIST_EXE), {letter + L"mega.pac"}, dir.path());
    EXPECT_EQ(listed.exitCode, 0) << listed.out;
#endif
}

// A listed input whose name holds a character of the code page is looked
// at by that name: a folder there is data that cannot be read (exit 255),
// never a missing file.
TEST(CodePageNames, AListedFolderIsLostDataNotAMissingFile) {
#ifndef _WIN32
    GTEST_SKIP() << "POSIX systems take names as bytes";
#else
    const std::string letter = codePageLetter();
    if (letter.empty()) GTEST_SKIP() << "no candidate letter is in this code page";
    TempDir dir;
    ASSERT_TRUE(makeFolders(dir / ("in/" + letter + "d")));
    writeBytes(dir / "in/FileList.txt", letter + "d 1 2 3\n");
    const RunResult merge = runArcmerge({"in/", "FileList.txt", "out.pac"}, dir.path());
    EXPECT_EQ(merge.exitCode, 255);
    // Shown as every console line shows a name.
    const std::string name = shown(letter + "d");
    EXPECT_EQ(merge.out, "Opened file in/FileList.txt\nAdding file " + name +
                             " to archive\nERROR: Could not load file 'in/" + name +
                             "': it is a folder\n");
#endif
}

// A name that is no sequence of the code page's characters cannot be given
// to the system: refused, by arcsplit and by arcmerge, never written under
// another name.
TEST(CodePageNames, ANameTheCodePageCannotHoldIsRefused) {
#ifndef _WIN32
    GTEST_SKIP() << "POSIX systems take names as bytes";
#else
    const char lone[] = "x\x81";
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, lone, 2, nullptr, 0) != 0) {
        GTEST_SKIP() << "every byte is a character of this code page";
    }
    TempDir dir;
    writeBytes(dir / "x.pac", buildArchive({{lone, "data", 1, 2, 3}, {"ok", "fine", 4, 5, 6}}));
    makeFolders(dir / "out");
    const RunResult split = runArcsplit({"x.pac", "out/"}, dir.path());
    EXPECT_EQ(split.exitCode, 255);
    EXPECT_EQ(split.out, "Opened file x.pac\nERROR: Refusing to write 'out/" + shown(lone) +
                             "': it cannot be named on this system\nExtracting: ok\n");
    const RunResult merge = runArcmerge({"out/", "FileList.txt", "y.pac"}, dir.path());
    EXPECT_EQ(merge.exitCode, 255);
    EXPECT_NE(merge.out.find("ERROR: Refusing to read 'out/" + shown(lone) +
                             "': it cannot be named on this system\n"),
              std::string::npos)
        << merge.out;
#endif
}
