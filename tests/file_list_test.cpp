// Unit tests of the file-list reader: records of a name and three unsigned
// 32-bit numbers separated by any whitespace, and the refusal of a malformed
// list with the number of the record at fault, so that no entry is silently
// dropped.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive_layout.h"
#include "file_list.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// Holds what a list line can state; the position and length in FileDef have no counterpart here,
// because expectEntries checks them against fixed zeros. The field order matters, since the tables
// below fill it by position as {name, first, second, third number}.
struct Record {
    std::string name;
    uint32_t opaque1;
    uint32_t opaque2;
    uint32_t opaque3;
};

// Compares entries by index, so the order of the list is checked as well as its content. The size
// assertion must come first: it keeps the loop from indexing past a shorter `actual`. A fatal
// failure here returns from this helper only, so the calling test goes on with its next case.
void expectEntries(const std::vector<FileDef>& actual, const std::vector<Record>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(actual[i].name, expected[i].name);
        EXPECT_EQ(actual[i].opaque1, expected[i].opaque1);
        EXPECT_EQ(actual[i].opaque2, expected[i].opaque2);
        EXPECT_EQ(actual[i].opaque3, expected[i].opaque3);
        // Positions and lengths are the builder's to compute.
        EXPECT_EQ(actual[i].offset, 0u);
        EXPECT_EQ(actual[i].length, 0u);
    }
}

// Makes a case's text readable in a failure message, on one line and in plain ASCII. A backslash
// already in the text is not doubled, so the result is for reading and cannot be turned back into
// the input with certainty.
std::string printable(const std::string& text) {
    std::string out;
    // The unsigned type matters: where plain char is signed, a byte such as 0xC3 would be
    // negative, fail the `>= 0x7F` test and give a negative index into `digits`.
    for (unsigned char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c >= 0x7F) {
            static const char digits[] = "0123456789ABCDEF";
            // The high half of the byte goes first. For 0xA9, `c >> 4` is 10 and gives 'A', `c &
            // 0xF` is 9 and gives '9', so the output is \xA9. A NUL byte comes out as \x00.
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

TEST(ParseFileList, ReadsWellFormedListsWhateverTheirLayout) {
    // Shared by the cases that vary only the whitespace, so each of those layouts has to give
    // exactly the same two entries.
    const std::vector<Record> twoEntries = {{"a.txt", 1, 2, 3}, {"readme", 7, 8, 9}};
    struct Case {
        const char* what;
        std::string text;
        std::vector<Record> expected;
    };
    // Some rows guard limits that are easy to break. 4294967295 is the largest 32-bit value, and
    // with leading zeros it has 20 digits, so a limit on digit count alone would refuse it
    // wrongly. Bytes 0xA0 and 0x85 are whitespace in some single-byte locales, yet here they must
    // stay in the name. Text without a record is a valid list with no entries.
    const std::vector<Case> cases = {
        {"line feeds", "a.txt 1 2 3\nreadme 7 8 9\n", twoEntries},
        {"CR LF", "a.txt 1 2 3\r\nreadme 7 8 9\r\n", twoEntries},
        {"no final line feed", "a.txt 1 2 3\nreadme 7 8 9", twoEntries},
        {"CR LF without the final one", "a.txt 1 2 3\r\nreadme 7 8 9", twoEntries},
        {"blank lines, tabs and runs of spaces",
         "\n\n  a.txt\t1\t\t2   3\n\n\r\n\t\treadme 7 8 9\n\n\n", twoEntries},
        {"a record spread over lines", "a.txt\n1\n2\n3 readme\r\n7 8\n9", twoEntries},
        {"vertical tab and form feed separate tokens", "a.txt\v1\f2 3\vreadme 7 8 9\f",
         twoEntries},
        {"tildes become spaces",
         "b~c.dat 1 2 3\n~lead 0 0 0\ntrail~ 0 0 0\n~~ 0 0 0\n~ 0 0 0\n",
         {{"b c.dat", 1, 2, 3}, {" lead", 0, 0, 0}, {"trail ", 0, 0, 0}, {"  ", 0, 0, 0},
          {" ", 0, 0, 0}}},
        {"bytes of 0x80 and above are part of the name",
         "caf\xC3\xA9\xA0x 1 2 3\n\x85\xFF 4 5 6\n",
         {{"caf\xC3\xA9\xA0x", 1, 2, 3}, {"\x85\xFF", 4, 5, 6}}},
        {"the largest value and leading zeros",
         "max 4294967295 4294967295 4294967295\nzeros 007 0 00\n"
         "long 00000000004294967295 0000000000000000000001 0\n",
         {{"max", 4294967295u, 4294967295u, 4294967295u},
          {"zeros", 7, 0, 0},
          {"long", 4294967295u, 1, 0}}},
        {"names that look like numbers", "123 1 2 3\n0 0 0 0\n",
         {{"123", 1, 2, 3}, {"0", 0, 0, 0}}},
        {"duplicate names stay separate entries", "a 1 2 3\na 4 5 6\n",
         {{"a", 1, 2, 3}, {"a", 4, 5, 6}}},
        {"empty text", "", {}},
        {"spaces only", "   ", {}},
        {"whitespace of every kind", "\n\r\n\t \v\f\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": \"" + printable(c.text) + "\"");
        // Entries and fault are new for each case, so nothing left by an earlier parse can satisfy
        // or spoil the checks.
        std::vector<FileDef> entries;
        ListFault fault;
        EXPECT_TRUE(parseFileList(c.text, entries, fault)) << fault.text;
        expectEntries(entries, c.expected);
    }
}

TEST(ParseFileList, RefusesAMalformedRecordAndNamesItsNumber) {
    struct Case {
        const char* what;
        std::string text;
        // Counts records and not lines: in "\n\na 1 2 3\n\n\n\nb x 0 0\n" the faulty record starts
        // on the seventh line but is number 2.
        int record;                          // 1-based number of the faulty record
        // A refusal still leaves the complete records before the fault in the output vector, and
        // the faulty one must not be among them.
        std::vector<std::string> before;     // names of the records read before it
    };
    // 18446744073709551617 is 2^64 + 1, so a 64-bit sum checked only after the last digit would
    // have wrapped to 1 and passed. Texts with a NUL byte are built with an explicit length,
    // because a string made from a bare literal ends at the first NUL.
    const std::vector<Case> cases = {
        {"a word where a number belongs", "a 1 x 3\n", 1, {}},
        {"a word in the third number", "a 1 2 3\nb 1 2 x\n", 2, {"a"}},
        {"a number followed by letters", "a 1 2 3\nb 12abc 0 0\n", 2, {"a"}},
        {"a decimal fraction", "a 1 2 3\nb 0 1.5 0\n", 2, {"a"}},
        {"a hexadecimal number", "a 1 2 3\nb 0 0 0x10\n", 2, {"a"}},
        {"a negative number", "a -1 0 0\n", 1, {}},
        {"one above the largest value", "a 1 2 3\nb 4294967296 0 0\n", 2, {"a"}},
        {"eleven digits", "a 1 2 3\nb 0 99999999999 0\n", 2, {"a"}},
        {"a 30-digit number", "a 1 2 3\nb 0 0 123456789012345678901234567890\n", 2, {"a"}},
        {"a 30-digit number that wraps to a small one in 64 bits",
         "a 1 2 3\nb 18446744073709551617 0 0\n", 2, {"a"}},
        {"the list ends after a name", "a 1 2 3\nb", 2, {"a"}},
        {"the list ends after a name and a line feed", "a 1 2 3\nb\n", 2, {"a"}},
        {"the list ends after one number", "a 1 2 3\nb 1\n", 2, {"a"}},
        {"the list ends after two numbers", "a 1 2 3\nb 1 2", 2, {"a"}},
        {"the first record is incomplete", "b 1 2\n", 1, {}},
        {"blank lines do not count as records", "\n\na 1 2 3\n\n\n\nb x 0 0\n", 2, {"a"}},
        {"a record spread over lines counts once", "a\n1\n2\n3\nb\n1\n2\nx\n", 2, {"a"}},
        {"a name with a space splits into a word that is no number",
         "a 1 2 3\nb 4 5 6\nc d 7 8 9\n", 3, {"a", "b"}},
        {"the tenth record", std::string("r1 0 0 0\nr2 0 0 0\nr3 0 0 0\nr4 0 0 0\nr5 0 0 0\n") +
                                 "r6 0 0 0\nr7 0 0 0\nr8 0 0 0\nr9 0 0 0\nr10 0 0 -5\n",
         10, {"r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9"}},
        {"a NUL byte in a name", std::string("a\0b 1 2 3\n", 10), 1, {}},
        {"a NUL byte in a later name", std::string("ok 1 2 3\nx\0 1 2 3\n", 19), 2, {"ok"}},
        {"a NUL byte in a number", std::string("ok 1 2 3\nx 1\0 2 3\n", 19), 2, {"ok"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": \"" + printable(c.text) + "\"");
        std::vector<FileDef> entries;
        ListFault fault;
        EXPECT_FALSE(parseFileList(c.text, entries, fault));
        // The cast gives both sides an unsigned type, which avoids a comparison of signed with
        // unsigned.
        EXPECT_EQ(fault.record, static_cast<uint64_t>(c.record)) << fault.text;
        // Guards the indexing below. Being fatal in the test body itself, a mismatch here ends the
        // whole test and the remaining cases do not run.
        ASSERT_EQ(entries.size(), c.before.size());
        for (std::size_t i = 0; i < c.before.size(); ++i) {
            EXPECT_EQ(entries[i].name, c.before[i]);
        }
    }
}

// The fault names the word read where a number belongs, and where that word
// is no number at all (most likely the next word of a name with a space in
// it), how a list writes a space.
TEST(ParseFileList, TellsTheWordReadWhereANumberBelongs) {
    struct Case {
        std::string text;
        std::string said;  // text, quoted word, rest
    };
    // Expected after 'me', '2.5' and 'x', but not after '4294967296' or '-1': those two are whole
    // numbers merely out of range, so a split name is not the likely cause.
    const char kHint[] = " (a space in a name is written '~')";
    const char kRange[] = ", not a whole number from 0 to 4294967295";
    const std::vector<Case> cases = {
        {"read me 7 8 9\n", std::string("its first number is 'me'") + kRange + kHint},
        {"a 1 2 3\nb 1 2.5 3\n", std::string("its second number is '2.5'") + kRange + kHint},
        {"a 1 2 x\n", std::string("its third number is 'x'") + kRange + kHint},
        {"a 4294967296 0 0\n", std::string("its first number is '4294967296'") + kRange},
        {"a -1 0 0\n", std::string("its first number is '-1'") + kRange},
        {"a 1 2", "the list ends before its third number"},
        {std::string("a\0 1 2 3", 9), "its name holds a NUL byte, which an archive cannot store"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(printable(c.text));
        std::vector<FileDef> entries;
        ListFault fault;
        EXPECT_FALSE(parseFileList(c.text, entries, fault));
        // Joins the three parts of the fault into one message. The word is quoted only when there
        // is one; a list that ends early or a NUL byte in a name leaves it empty, and no stray
        // quotes may appear.
        EXPECT_EQ(fault.text + (fault.word.empty() ? "" : "'" + fault.word + "'") + fault.rest,
                  c.said);
    }
}

TEST(ReadTextFile, ReadsAWholeFileAndRefusesMissingFilesAndFolders) {
    TempDir dir;
    std::string big;
    // The size of the text ends the loop, not the counter, so the last line may carry it a little
    // past 200000 bytes. In the literal appended afterwards, "\x1A" stands apart from "a" because
    // a hex escape takes in every hex digit that follows, and 'a' is one.
    for (int i = 0; big.size() < 200000; ++i) {
        big += "name" + std::to_string(i) + " " + std::to_string(i) + " 0 4294967295\n";
    }
    // Bytes that a text-mode read would change or stop at on Windows.
    big += "\x1A" "a\r\n\x1A 1 2 3\r\n";
    writeBytes(dir / "list.txt", big);
    writeBytes(dir / "empty.txt", "");
    std::filesystem::create_directory(dir / "folder");

    // Starts non-empty to show that a read replaces the old content instead of appending to it.
    // The same string then goes into the read of the empty file, which has to clear more than
    // 200000 bytes.
    std::string text = "stale";
    EXPECT_TRUE(readListFile(dir / "list.txt", text));
    EXPECT_EQ(text, big);  // larger than any one read, so several reads join up
    EXPECT_TRUE(readListFile(dir / "empty.txt", text));
    EXPECT_EQ(text, "");

    // Covers a path that does not exist, two folders, and a path that uses a regular file as if it
    // were a folder.
    for (const std::string& path : {dir / "missing.txt", dir / "folder", dir.path(),
                                    dir / "list.txt/x"}) {
        SCOPED_TRACE(path);
        std::string ignored;
        EXPECT_FALSE(readListFile(path, ignored));
    }
}

// The "~" and whitespace rules, as arclist asks them: a name comes back from
// its list line exactly when neither rule touches it.
TEST(ListRules, ANameComesBackFromItsLineExactlyWhenNoRuleTouchesIt) {
    struct Case {
        std::string name;
        bool changed;    // holds "~", read back as a space
        bool uncarried;  // holds whitespace other than a space
    };
    // The two flags are independent, which "~\t" shows by setting both. For " a  b\xA0 c " neither
    // is set: its spaces are written as "~a~~b\xA0~c~" and read back as spaces, while 0xA0 counts
    // as an ordinary byte of the name.
    const Case cases[] = {
        {"plain", false, false},
        {" a  b\xA0 c ", false, false},  // spaces go out as "~" and come back
        {"caf\xC3\xA9 au lait", false, false},
        {"a~b", true, false},
        {"~~", true, false},
        {"a\tb", false, true},
        {"cr\r\nlf", false, true},
        {"v\vf\f", false, true},
        {"~\t", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(listChangesName(c.name), c.changed);
        EXPECT_EQ(listCannotCarry(c.name), c.uncarried);
        FileDef entry;
        entry.name = c.name;
        std::vector<FileDef> entries;
        ListFault fault;
        // Sends the name through the real writer and reader, so the two predicates are held to
        // what a round trip does and not just to the table.
        const bool parsed = parseFileList(listLine(entry), entries, fault);
        // The order of the conditions matters: entries[0] may be read only once the size is known
        // to be 1. A name that splits into several records also counts as not coming back.
        const bool same = parsed && entries.size() == 1 && entries[0].name == c.name;
        // Equality tests both directions: a name with no flag set must survive, and a flagged one
        // must not. For example, "a~b" reads back as "a b", so `same` is false and matches its
        // `changed` flag.
        EXPECT_EQ(same, !c.changed && !c.uncarried);
    }
}
