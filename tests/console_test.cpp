// The console: names shown with their control characters escaped, in shown()
// and in every tool's lines; closed standard descriptors, which never carry
// console lines into a file, and a console that is itself an output; console
// write failures counted in the exit status. The tools run as real
// processes; every wait has a deadline.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bounded_run.h"
#endif

#include "console.h"
#include "shown_text.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// ---------------------------------------------------------------- shown()

// Reads a shown name back: every \xHH is one byte, every other byte itself.
std::string readBack(const std::string& text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
            hex(text[i + 2]) >= 0 && hex(text[i + 3]) >= 0) {
            out += static_cast<char>(hex(text[i + 2]) * 16 + hex(text[i + 3]));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A name as the UTF-8 rule shows it, the rule of shown() on POSIX systems
// (on Windows names are read in the ANSI code page: code_page_test.cpp).
std::string utf8Shown(const std::string& raw) {
    const std::string text = shownWith(raw, Utf8Reading());
#ifndef _WIN32
    EXPECT_EQ(shown(raw), text) << raw;
#endif
    return text;
}

// No byte of a shown name moves the cursor or starts a line: no C0 control,
// no DEL, no UTF-8 encoded C1 control. (Raw C1 bytes: see EverySingleByte.)
bool holdsNoControl(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return false;
        if (byte == 0xC2 && i + 1 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            return false;
        }
    }
    return true;
}

struct ShownCase {
    const char* label;
    std::string raw;
    std::string shown;
};

TEST(Shown, EscapesEveryControlAndNothingElse) {
    const std::vector<ShownCase> cases = {
        {"plain", "readme.txt", "readme.txt"},
        {"cursor up, erase line, fake line",
         "\x1b[1A\x1b[2KExtracting: readme.txt",
         "\\x1b[1A\\x1b[2KExtracting: readme.txt"},
        {"line feed", "a\nERROR: b", "a\\x0aERROR: b"},
        {"carriage return", "a\rb", "a\\x0db"},
        {"tab", "a\tb", "a\\x09b"},
        {"bell", "\x07", "\\x07"},
        {"NUL", std::string("a\0b", 3), "a\\x00b"},
        {"DEL", "a\x7f", "a\\x7f"},
        {"raw C1 NEL", "a\x85z", "a\\x85z"},
        {"raw C1 CSI", "\x9b" "2J", "\\x9b2J"},
        {"UTF-8 NEL", "a\xc2\x85z", "a\\xc2\\x85z"},
        {"UTF-8 CSI", "\xc2\x9b" "2J", "\\xc2\\x9b2J"},
        {"UTF-8 first C1", "\xc2\x80", "\\xc2\\x80"},
        {"e acute stays", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"no-break space stays", "a\xc2\xa0z", "a\xc2\xa0z"},
        {"three-byte sequence stays", "\xe2\x82\xac", "\xe2\x82\xac"},
        {"four-byte sequence stays", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"lone lead byte stays", "a\xc3", "a\xc3"},
        {"invalid byte above C1 stays", "\xff\xa0", "\xff\xa0"},
        {"overlong NUL: lead stays, continuation escaped", "\xc0\x80", "\xc0\\x80"},
        {"Windows path", "C:\\dir\\sub\\file.txt", "C:\\dir\\sub\\file.txt"},
        {"backslash x but not two hex digits", "\\xg1\\x4", "\\xg1\\x4"},
        {"backslash that reads as an escape", "\\x41", "\\x5cx41"},
        {"upper-case hex is an escape too", "a\\xAFb", "a\\x5cxAFb"},
        {"doubled backslash before x41", "\\\\x41", "\\\\x5cx41"},
    };
    for (const ShownCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string text = utf8Shown(c.raw);
        EXPECT_EQ(text, c.shown);
        EXPECT_EQ(readBack(text), c.raw);
        EXPECT_TRUE(holdsNoControl(text));
    }
}

// Each single byte: the controls as \xHH in lower case, every other byte as it is.
TEST(Shown, EverySingleByte) {
    static const char kHex[] = "0123456789abcdef";
    for (int value = 0; value < 256; ++value) {
        const std::string raw(1, static_cast<char>(value));
        const bool control = value < 0x20 || value == 0x7F || (value >= 0x80 && value <= 0x9F);
        const std::string expected =
            control ? std::string("\\x") + kHex[value >> 4] + kHex[value & 15] : raw;
        EXPECT_EQ(utf8Shown(raw), expected) << "byte " << value;
    }
}

// Names mixed from the bytes that matter: whatever is shown has no control
// in it and reads back as exactly the name it came from.
TEST(Shown, EveryMixedNameReadsBackAsItself) {
    const std::string alphabet = "\\x4aF g\x1b\n\x7f\xc2\x85\x9b\xc3\xa9\xe2\x82\xac";
    const std::string noise = patternBytes(4000 * 12, 9);
    for (int n = 0; n < 4000; ++n) {
        std::string raw;
        for (int k = 0; k < 12; ++k) {
            raw += alphabet[static_cast<unsigned char>(noise[n * 12 + k]) % alphabet.size()];
        }
        const std::string text = utf8Shown(raw);
        ASSERT_EQ(readBack(text), raw) << text;
        ASSERT_TRUE(holdsNoControl(text)) << text;
    }
}

#ifndef _WIN32
// ------------------------------------------------ the standard descriptors

// Closed standard descriptors are filled with the null device before any
// file is opened, so no console line lands in the archive or the list.
TEST(StandardDescriptors, ClosedOnesNeverCarryConsoleLinesIntoAFile) {
    // Enough entries that the console lines fill any buffer during the run,
    // not only at its end, when the files are closed again.
    std::vector<FixtureEntry> entries = {{"a", patternBytes(5000, 1), 1, 2, 3},
                                         {"b", "beta", 4, 5, 6}};
    for (int i = 0; i < 2000; ++i) entries.push_back({"e" + std::to_string(i), "e", 0, 0, 0});
    const std::string archive = buildArchive(entries);
    for (const std::string closing : {">&-", "<&- >&-", "<&- >&- 2>&-", "2>&-"}) {
        SCOPED_TRACE(closing);
        TempDir dir;
        fs::create_directories(dir / "in");
        fs::create_directories(dir / "out");
        for (const FixtureEntry& entry : entries) writeBytes(dir / ("in/" + entry.name), entry.data);
        writeBytes(dir / "in/FileList.txt", listOf(entries));
        writeBytes(dir / "x.pac", archive);

        const RunResult merged =
            shell(kArcmerge, "exec \"$0\" in/ FileList.txt o.pac " + closing, dir.path());
        EXPECT_EQ(merged.exitCode, 0);
        EXPECT_EQ(readBytes(dir / "o.pac"), archive);
        const RunResult split = shell(kArcsplit, "exec \"$0\" x.pac out/ " + closing, dir.path());
        EXPECT_EQ(split.exitCode, 0);
        EXPECT_EQ(readBytes(dir / "out/FileList.txt"), listOf(entries));
        EXPECT_EQ(readBytes(dir / "out/a"), entries[0].data);
        EXPECT_EQ(readBytes(dir / "out/b"), "beta");
        if (closing.find("2>&-") == std::string::npos) {
            EXPECT_EQ(merged.err, "");
            EXPECT_EQ(split.err, "");
        }
    }
}

// A file that standard output writes into is never also written as the
// archive, the file list or an entry: the refusal is one console line, in
// that same file, and the run ends with -1.
TEST(StandardDescriptors, TheConsoleFileIsRefusedAsAnOutput) {
    struct Case {
        const char* label;
        Tool tool;
        std::string command;   // run in the scratch folder; "$0" is the tool
        std::string console;   // the file that standard output goes to
        std::string expected;  // its bytes after the run
    };
    const std::string refusal = "': it is where the console lines go\n";
    const std::vector<Case> cases = {
        {"archive /dev/stdout", Tool::arcmerge, "exec \"$0\" in/ FileList.txt /dev/stdout > x.pac",
         "x.pac",
         "Opened file in/FileList.txt\nERROR: Refusing to write '/dev/stdout" + refusal},
        {"archive by its own name, appended to", Tool::arcmerge,
         "exec \"$0\" in/ FileList.txt old.pac >> old.pac", "old.pac",
         "old bytes\nOpened file in/FileList.txt\nERROR: Refusing to write 'old.pac" + refusal},
        {"archive through a hard link", Tool::arcmerge,
         "ln old.pac alias.pac && exec \"$0\" in/ FileList.txt alias.pac >> old.pac", "old.pac",
         "old bytes\nOpened file in/FileList.txt\nERROR: Refusing to write 'alias.pac" + refusal},
        {"file list", Tool::arcsplit, "exec \"$0\" a.pac out/ > out/FileList.txt",
         "out/FileList.txt",
         "Opened file a.pac\nERROR: Refusing to write 'out/FileList.txt" + refusal +
             "Extracting: a\nExtracting: b\nExtracting: c\n"},
        {"an entry's file", Tool::arcsplit, "exec \"$0\" a.pac out/ > out/b", "out/b",
         "Opened file a.pac\nExtracting: a\nERROR: Refusing to write 'out/b" + refusal +
             "Extracting: c\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        fs::create_directories(dir / "in");
        fs::create_directories(dir / "out");
        writeBytes(dir / "in/a", "alpha");
        writeBytes(dir / "in/FileList.txt", "a 1 2 3\n");
        writeBytes(dir / "old.pac", "old bytes\n");
        const std::vector<FixtureEntry> entries = {
            {"a", "alpha", 1, 2, 3}, {"b", "beta", 4, 5, 6}, {"c", "gamma", 7, 8, 9}};
        writeBytes(dir / "a.pac", buildArchive(entries));

        const RunResult r = shell(c.tool == Tool::arcmerge ? kArcmerge : kArcsplit, c.command,
                                  dir.path());
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(readBytes(dir / c.console), c.expected);
        EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
        EXPECT_EQ(leftovers(dir / "out"), std::vector<std::string>{});
        if (c.tool == Tool::arcsplit) {
            // The run goes on: every other file is written.
            EXPECT_EQ(readBytes(dir / "out/a"), "alpha");
            EXPECT_EQ(readBytes(dir / "out/c"), "gamma");
            if (c.console != "out/FileList.txt") {
                EXPECT_EQ(readBytes(dir / "out/FileList.txt"), listOf(entries));
            } else {
                EXPECT_EQ(readBytes(dir / "out/b"), "beta");
            }
        }
    }
}

// ------------------------------------------------ names shown escaped

const std::string kCursorName = "\x1b[1A\x1b[2KExtracting: readme.txt";
const std::string kCursorShown = "\\x1b[1A\\x1b[2KExtracting: readme.txt";

// Every console line of the three tools shows names and paths escaped: one
// line per entry whatever its name holds, and the archive's own path too.
TEST(ShownNames, EveryToolsConsoleLinesHoldNoControl) {
    TempDir dir;
    fs::create_directories(dir / "out");
    const std::string archiveName = "x\x1b]0;t\x07.pac";
    const std::string archiveShown = "x\\x1b]0;t\\x07.pac";
    const std::vector<FixtureEntry> entries = {{kCursorName, "one", 1, 2, 3},
                                               {"two\nExtracting: fake", "two", 4, 5, 6},
                                               {"caf\xc3\xa9\xc2\x9b" "1m", "three", 7, 8, 9},
                                               {"back\\x41", "four", 1, 1, 1}};
    writeBytes(dir / archiveName, buildArchive(entries));

    const RunResult split = runBounded(kArcsplit, {archiveName, "out/"}, inFolder(dir.path()));
    EXPECT_EQ(split.out, "Opened file " + archiveShown + "\nExtracting: " + kCursorShown +
                             "\nExtracting: two\\x0aExtracting: fake\nExtracting: caf\xc3\xa9"
                             "\\xc2\\x9b1m\nExtracting: back\\x5cx41\n");
    EXPECT_EQ(split.exitCode, 0);
    for (const FixtureEntry& e : entries) EXPECT_EQ(readBytes(dir / ("out/" + e.name)), e.data);

    const RunResult listed = runBounded(kArclist, {archiveName}, inFolder(dir.path()));
    EXPECT_EQ(listed.out.rfind("Opened file " + archiveShown + "\n", 0), 0u) << listed.out;
    for (const std::string& row : {"  " + kCursorShown + "\n",
                                  std::string("  two\\x0aExtracting: fake\n"),
                                  std::string("  back\\x5cx41\n")}) {
        EXPECT_NE(listed.out.find(row), std::string::npos) << row;
    }
    EXPECT_EQ(listed.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(listed.out.find("\nExtracting: fake"), std::string::npos);

    const RunResult missing = runBounded(kArcsplit, {"gone\x07.pac", "out/"}, inFolder(dir.path()));
    EXPECT_EQ(missing.out, "ERROR: Could not open file 'gone\\x07.pac'\n"
                           "ERROR: Could not open file 'gone\\x07.pac'\n");
    EXPECT_EQ(missing.exitCode, 255);
}

// arcmerge: a list name cannot hold whitespace, but it can hold ESC; the
// list's path, each entry and a missing input are shown escaped.
TEST(ShownNames, ArcmergeAddingAndErrorLines) {
    TempDir dir;
    const std::string folder = "in\x1b[2K/";
    fs::create_directories(dir / folder);
    const std::string evil = "\x1b[1A\x1b[2KAdding";
    writeBytes(dir / (folder + evil), "data");
    writeBytes(dir / (folder + "list\x7f"), evil + " 1 2 3\ngone\x1b[0m 4 5 6\n");
    const RunResult r = runBounded(kArcmerge, {folder, "list\x7f", "o.pac"}, inFolder(dir.path()));
    EXPECT_EQ(r.out, "Opened file in\\x1b[2K/list\\x7f\n"
                     "Adding file \\x1b[1A\\x1b[2KAdding to archive\n"
                     "Adding file gone\\x1b[0m to archive\n"
                     "ERROR: Could not open file 'in\\x1b[2K/gone\\x1b[0m'\n");
    EXPECT_EQ(r.exitCode, 0);  // a missing input is an entry without data
    EXPECT_EQ(readBytes(dir / "o.pac"),
              buildArchive({{evil, "data", 1, 2, 3}, absentEntry("gone\x1b[0m", 4, 5, 6)}));

    const RunResult noList =
        runBounded(kArcmerge, {folder, "missing\x1b", "o.pac"}, inFolder(dir.path()));
    EXPECT_EQ(noList.out, "ERROR: Could not open list file 'in\\x1b[2K/missing\\x1b'\n");
    EXPECT_EQ(noList.exitCode, 255);
}

// The usage line shows the command as it was called, escaped.
TEST(ShownNames, TheUsageLineShowsArgv0Escaped) {
    struct Case {
        std::string program;
        std::string operands;
    };
    for (const Case& c : {Case{kArcsplit, " <.pac file> <output folder>\n"},
                          Case{kArcmerge, " <input folder> <file list> <output .pac>\n"},
                          Case{kArclist, " <.pac file> [<output folder>]\n"}}) {
        Launch launch;
        launch.argv0 = "arc\x1b[2K\ntool";
        const RunResult r = runBounded(c.program, {}, launch);
        EXPECT_EQ(r.out, "Usage: arc\\x1b[2K\\x0atool" + c.operands);
        EXPECT_EQ(r.exitCode, 255);
    }
}

// ------------------------------------------ console write failures count

// Standard output on a full device: the work is done all the same, then the
// run ends with -1 and one line on standard error.
TEST(ConsoleWriteFailure, AFullDeviceEndsInMinusOneAfterTheWork) {
    if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    const std::vector<FixtureEntry> entries = {{"a", "alpha", 1, 2, 3}, {"b", "beta", 4, 5, 6}};
    const std::string archive = buildArchive(entries);
    writeBytes(dir / "x.pac", archive);
    writeBytes(dir / "in/a", "alpha");
    writeBytes(dir / "in/b", "beta");
    writeBytes(dir / "in/FileList.txt", listOf(entries));
    writeBytes(dir / "o.pac", "old");
    const std::string line = "ERROR: Could not write to standard output: No space left on device\n";

    const RunResult split = shell(kArcsplit, "exec \"$0\" x.pac out/ > /dev/full", dir.path());
    EXPECT_EQ(split.exitCode, 255);
    EXPECT_EQ(split.err, line);
    EXPECT_EQ(readBytes(dir / "out/FileList.txt"), listOf(entries));
    EXPECT_EQ(readBytes(dir / "out/a"), "alpha");
    EXPECT_EQ(readBytes(dir / "out/b"), "beta");

    const RunResult merged =
        shell(kArcmerge, "exec \"$0\" in/ FileList.txt o.pac > /dev/full", dir.path());
    EXPECT_EQ(merged.exitCode, 255);
    EXPECT_EQ(merged.err, line);
    EXPECT_EQ(readBytes(dir / "o.pac"), archive);

    const RunResult listed = shell(kArclist, "exec \"$0\" x.pac > /dev/full", dir.path());
    EXPECT_EQ(listed.exitCode, 255);
    EXPECT_EQ(listed.err, line);
    EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(leftovers(dir / "out"), std::vector<std::string>{});
}
#endif  // !_WIN32

}  // namespace
