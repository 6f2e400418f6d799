// Paths typed in any character and names in the ANSI code page on Windows:
// every path a user types reaches the file it names, every name of an
// archive or a list is read in the code page the tools run in, and console
// lines show a name as that code page spells it. CI runs these under wine in
// the code pages 1252 (the default), 932, 1251 and 949.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console.h"
#include "shown_text.h"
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

// ------------------------------------------------------ shown in a code page

namespace {

unsigned char byteAt(const std::string& text, std::size_t i) {
    return static_cast<unsigned char>(text[i]);
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Reads a shown name back as a console of the code page reads it, character
// by character: a backslash of its own followed by "xHH" is the byte HH, a
// lead byte takes the byte after it, every other byte is itself.
std::string readBackByCharacters(const std::string& text, bool (*leadByte)(unsigned char)) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
            isHexDigit(text[i + 2]) && isHexDigit(text[i + 3])) {
            out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else if (byteAt(text, i) >= 0x80 && leadByte(byteAt(text, i)) && i + 1 < text.size()) {
            out += text.substr(i++, 2);
        } else {
            out += text[i];
        }
    }
    return out;
}

bool isControl(uint32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

// Two made-up code pages of the shapes Windows's have. One of single bytes,
// as 1252: every byte from 0x80 up a letter, but 0x81, which it leaves
// undefined, and 0x85, which it maps to a C1 control.
bool noLeadByte(unsigned char) { return false; }

class SingleByteCodePage final : public CodePageReading {
public:
    bool leadByte(unsigned char byte) const override { return noLeadByte(byte); }
    bool decode(const char* bytes, std::size_t count, uint32_t& code) const override {
        const auto byte = static_cast<unsigned char>(bytes[0]);
        if (count != 1 || byte == 0x81) return false;
        code = byte == 0x85 ? 0x85 : 0x100 + byte;
        return true;
    }
};

// And one of double-byte characters, as 932: lead bytes 0x81 to 0x9F and
// 0xE0 to 0xFC, second bytes 0x40 to 0xFC but 0x7F (a backslash among
// them), single-byte letters 0xA1 to 0xDF; the pairs of lead byte 0x85 are
// undefined, and the pair FC FC is mapped to a C1 control.
bool fakeLeadByte(unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

class DoubleByteCodePage final : public CodePageReading {
public:
    bool leadByte(unsigned char byte) const override { return fakeLeadByte(byte); }
    bool decode(const char* bytes, std::size_t count, uint32_t& code) const override {
        const auto first = static_cast<unsigned char>(bytes[0]);
        if (count == 1) {
            if (first < 0xA1 || first > 0xDF) return false;
            code = 0xFF61 + (first - 0xA1);
            return true;
        }
        const auto second = static_cast<unsigned char>(bytes[1]);
        if (count != 2 || second < 0x40 || second == 0x7F || second > 0xFC || first == 0x85) {
            return false;
        }
        code = first == 0xFC && second == 0xFC ? 0x9B : 0x4E00 + ((first << 8 | second) % 0x5000);
        return true;
    }
};

// True when every byte of `text` belongs to a character of `codePage` that
// is no control.
bool plainIn(const std::string& text, const CodePageReading& codePage) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (byteAt(text, i) < 0x80) {
            if (isControl(byteAt(text, i))) return false;
            continue;
        }
        const std::size_t count = codePage.leadByte(byteAt(text, i)) ? 2 : 1;
        uint32_t code = 0;
        if (i + count > text.size() || !codePage.decode(text.data() + i, count, code) ||
            isControl(code)) {
            return false;
        }
        i += count - 1;
    }
    return true;
}

struct CodePageCase {
    const char* label;
    std::string raw;
    std::string shown;
};

void checkShownIn(const CodePageReading& codePage, bool (*leadByte)(unsigned char),
                  const std::vector<CodePageCase>& cases) {
    for (const CodePageCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string text = shownWith(c.raw, codePage);
        EXPECT_EQ(text, c.shown);
        EXPECT_EQ(readBackByCharacters(text, leadByte), c.raw);
        EXPECT_TRUE(plainIn(text, codePage));
    }
}

}  // namespace

// In a code page, a character is shown as its bytes stand, double-byte ones
// whole; controls, bytes the code page does not define and lead bytes
// without their second byte are written as \xHH; a backslash as \x5c only
// where it stands alone before "xHH".
TEST(ShownInACodePage, SingleBytes) {
    checkShownIn(SingleByteCodePage(), noLeadByte,
                 {
                     {"letters from 0x80 to 0x9F", "\x8a.txt \x80\x99\x9f", "\x8a.txt \x80\x99\x9f"},
                     {"a byte mapped to a C1 control", "a\x85z", "a\\x85z"},
                     {"a byte the code page leaves undefined", "\x81", "\\x81"},
                     {"C0 controls and DEL", "\x1b[2J\x7f", "\\x1b[2J\\x7f"},
                     {"a backslash that reads as an escape", "\\x41\xe9", "\\x5cx41\xe9"},
                     {"a Windows path", "C:\\d\\\x8a", "C:\\d\\\x8a"},
                 });
}

TEST(ShownInACodePage, DoubleBytes) {
    checkShownIn(
        DoubleByteCodePage(), fakeLeadByte,
        {
            {"characters with bytes from 0x80 to 0x9F", "\x83\x66\x81\x5b\x83\x5e/x",
             "\x83\x66\x81\x5b\x83\x5e/x"},
            {"a second byte from 0x80 to 0x9F", "\xe0\x9f", "\xe0\x9f"},
            {"single-byte letters", "\xb1\xdf", "\xb1\xdf"},
            {"a second byte 0x5C belongs to its character", "\x95\x5cx41", "\x95\x5cx41"},
            {"a backslash after a whole character", "\x95\x5c\\x41", "\x95\x5c\\x5cx41"},
            {"a lead byte at the end", "x\x81", "x\\x81"},
            {"a lead byte before a control", "\x81\n", "\\x81\\x0a"},
            {"lead bytes before bytes that are no second bytes", "\x81\x7f\x81 ",
             "\\x81\\x7f\\x81 "},
            {"an undefined pair leaves the backslash after its lead byte alone", "\x85\\x41",
             "\\x85\\x5cx41"},
            {"single bytes the code page leaves undefined", "\x80\xa0\xfd", "\\x80\\xa0\\xfd"},
            {"a pair mapped to a control is escaped whole", "\xfc\xfc", "\\xfc\\xfc"},
            {"an escape between double-byte characters", "\x83\x66\x1b[1m\x83\x5e",
             "\x83\x66\\x1b[1m\x83\x5e"},
        });
}

// Names mixed from the bytes that matter: whatever is shown is made of the
// code page's characters, holds no control, and reads back character by
// character as exactly the name it came from.
TEST(ShownInACodePage, EveryMixedNameReadsBackAsItself) {
    const std::string alphabet = "\\x4aF \x1b\n\x7f\x81\x85\x95\x5c\x9f\xe0\xa0\xb1\xfc\xfd";
    const std::string noise = patternBytes(4000 * 12, 25);
    const DoubleByteCodePage codePage;
    for (int n = 0; n < 4000; ++n) {
        std::string raw;
        for (int k = 0; k < 12; ++k) {
            raw += alphabet[static_cast<unsigned char>(noise[n * 12 + k]) % alphabet.size()];
        }
        const std::string text = shownWith(raw, codePage);
        ASSERT_EQ(readBackByCharacters(text, fakeLeadByte), raw) << text;
        ASSERT_TRUE(plainIn(text, codePage)) << text;
    }
}

#ifdef _WIN32
namespace {

bool ansiLeadByte(unsigned char byte) { return IsDBCSLeadByteEx(CP_ACP, byte) != 0; }

// True when `text` as a whole is a sequence of the ANSI code page's
// characters, none of them a control (the system decodes it).
bool plainInAnsiCodePage(const std::string& text) {
    if (text.empty()) return true;
    wchar_t wide[16];
    const int count = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(),
                                          static_cast<int>(text.size()), wide, 16);
    if (count <= 0) return false;
    for (int i = 0; i < count; ++i) {
        if (isControl(static_cast<uint16_t>(wide[i]))) return false;
    }
    return true;
}

// A double-byte character of the ANSI code page whose second byte is a
// backslash, or an empty string.
std::string characterEndingInABackslash() {
    for (int lead = 0x80; lead < 0x100; ++lead) {
        const std::string pair = {static_cast<char>(lead), '\\'};
        if (ansiLeadByte(static_cast<unsigned char>(lead)) && plainInAnsiCodePage(pair)) return pair;
    }
    return std::string();
}

// A word of the ANSI code page with a byte from 0x80 to 0x9F, which the
// UTF-8 rule would take for a C1 control: one for each code page CI runs in.
std::string wordWithBytesOfC1() {
    for (const wchar_t* candidate : {L"\u0160\u20ac\u2122", L"\u0402\u0409",
                                     L"\u30c7\u30fc\u30bf", L"\uac02\uac00"}) {
        const std::string bytes = inCodePage(candidate);
        for (char c : bytes) {
            if (static_cast<unsigned char>(c) >= 0x80 && static_cast<unsigned char>(c) <= 0x9F) {
                return bytes;
            }
        }
    }
    return std::string();
}

}  // namespace

// The names of the issue, in the code page that has them, are shown as they
// are spelled; an escape character still is not, and a double-byte
// character with a backslash for its second byte stays whole.
TEST(CodePageShown, NamesAreShownAsTheCodePageSpellsThem) {
    int spelled = 0;
    for (const wchar_t* name :
         {L"\u0160.txt", L"\u20ac \u201cq\u201d \u0152 \u017d \u0178 \u2122", L"\u0402",
          L"\u30c7\u30fc\u30bf/x", L"\u71f9", L"\uac02\uac00"}) {
        const std::string bytes = inCodePage(name);
        if (bytes.empty()) continue;
        ++spelled;
        SCOPED_TRACE(bytes);
        EXPECT_EQ(shown(bytes), bytes);
        EXPECT_EQ(shown("\x1b[2J" + bytes), "\\x1b[2J" + bytes);
    }
    EXPECT_GT(spelled, 0) << "no name of the issue is in code page " << GetACP();
    const std::string pair = characterEndingInABackslash();
    if (!pair.empty()) {
        EXPECT_EQ(shown(pair + "x41"), pair + "x41");
        EXPECT_EQ(shown(pair + "\\x41"), pair + "\\x5cx41");
    }
}

// Every name of one or two bytes: what is shown is a sequence of the code
// page's characters with no control among them, reads back character by
// character as the name, and is the name itself exactly when the name is
// such a sequence.
TEST(CodePageShown, EveryNameOfOneOrTwoBytes) {
    int faults = 0;
    for (int first = 0; first < 256 && faults < 10; ++first) {
        for (int second = -1; second < 256 && faults < 10; ++second) {
            std::string raw(1, static_cast<char>(first));
            if (second >= 0) raw += static_cast<char>(second);
            const std::string text = shown(raw);
            if (readBackByCharacters(text, ansiLeadByte) != raw || !plainInAnsiCodePage(text) ||
                (text == raw) != plainInAnsiCodePage(raw)) {
                ADD_FAILURE() << "bytes " << first << " " << second << " shown as " << text;
                ++faults;
            }
        }
    }
}

// Every console line of the three tools shows a name of the code page as
// it is spelled: arclist's FOLDER line (which makes the folder it names),
// rows and findings, arcsplit's Extracting and ERROR lines, arcmerge's
// Adding and ERROR lines; an escape character in a name is still escaped.
TEST(CodePageShown, TheToolsLinesShowNamesAsSpelled) {
    const std::string word = wordWithBytesOfC1();
    if (word.empty()) GTEST_SKIP() << "no candidate word is in code page " << GetACP();
    const std::string escaped = "\x1b[2J" + word;
    const std::string escapedShown = "\\x1b[2J" + word;
    TempDir dir;
    writeBytes(dir / "x.pac", buildArchive({{word + "/" + word, "one", 1, 2, 3},
                                            {word + ".txt", "two", 4, 5, 6},
                                            {escaped, "three", 7, 8, 9}}));
    makeFolders(dir / "out");

    const RunResult listed = runArclist({"x.pac", "out/"}, dir.path());
    EXPECT_EQ(listed.exitCode, 255);
    for (const std::string& line :
         {"  " + word + "/" + word + "\n", "  " + word + ".txt\n", "  " + escapedShown + "\n",
          "ERROR: entry 2 '" + escapedShown +
              "': its name holds a character that Windows does not allow in a name\n"}) {
        EXPECT_NE(listed.out.find(line), std::string::npos) << line;
    }
    // The folder made as the FOLDER line names it.
    const std::size_t at = listed.out.find("\nFOLDER: ");
    ASSERT_NE(at, std::string::npos) << listed.out;
    const std::string folder = listed.out.substr(at + 9, listed.out.find('\n', at + 1) - at - 9);
    EXPECT_EQ(folder, word);
    ASSERT_TRUE(makeFolders(dir / ("out/" + folder)));

    const RunResult split = runArcsplit({"x.pac", "out/"}, dir.path());
    EXPECT_EQ(split.exitCode, 255);
    EXPECT_EQ(split.out, "Opened file x.pac\nExtracting: " + word + "/" + word +
                             "\nExtracting: " + word + ".txt\nExtracting: " + escapedShown +
                             "\nERROR: Could not save file 'out/" + escapedShown + "'\n");
    EXPECT_EQ(readBytes(dir / ("out/" + word + "/" + word)), "one");

    const RunResult merge = runArcmerge({"out/", "FileList.txt", "y.pac"}, dir.path());
    EXPECT_EQ(merge.exitCode, 0);
    EXPECT_EQ(merge.out, "Opened file out/FileList.txt\nAdding file " + word + "/" + word +
                             " to archive\nAdding file " + word + ".txt to archive\nAdding file " +
                             escapedShown + " to archive\nERROR: Could not open file 'out/" +
                             escapedShown + "'\n");
}
#endif
