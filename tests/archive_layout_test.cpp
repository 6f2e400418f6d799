// Unit tests of the archive codec: its numbers, the directory encoder and the
// directory cursor that the extractor walks the archive with; and list lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive_layout.h"
#include "file_list.h"
#include "test_support.h"

using testing_support::le32;
using testing_support::rawEntry;

namespace {

// Bytes from text such as "50 41 43 4B", so expected archives can be written
// down as the hex dump a reader would check them against.
std::string fromHex(const std::string& hex) {
    std::string out;
    // Holds the high digit of a byte until its low digit arrives, with -1 for none held. For "4B"
    // the 4 waits here, then B completes 4 * 16 + 11 = 75, the letter K.
    int pending = -1;
    for (char c : hex) {
        int nibble;
        if (c >= '0' && c <= '9') {
            nibble = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            nibble = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'f') {
            nibble = c - 'a' + 10;
        } else {
            // Spaces, and whatever else is not a hex digit, are skipped without touching the held
            // digit. Digits pair up purely by their order, so adjacent string literals may meet
            // without a space between them, as "00" followed by "18" does in the empty directory
            // test.
            continue;
        }
        if (pending < 0) {
            pending = nibble;
        } else {
            out.push_back(static_cast<char>(pending * 16 + nibble));
            pending = -1;
        }
    }
    // A leftover digit would be dropped from the result, so a mistyped dump is reported here
    // instead of showing up as a puzzling mismatch later. EXPECT is used because the ASSERT macros
    // cannot return from a function that yields a value.
    EXPECT_LT(pending, 0) << "odd number of hex digits in " << hex;
    return out;
}

// Comparisons go through this form so that a failure message shows NUL and control bytes readably,
// in the same notation as the expected dumps. "PA" becomes "50 41", with no space at either end.
std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The loop variable must be unsigned. Where char is signed, a byte such as 0xFF would be
    // negative, and c >> 4 would index before the start of the digit table.
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

// The arguments follow the order of an entry's numbers in the archive: opaque1, offset, length,
// opaque2, opaque3. The fixtures given to buildArchive differ, with the data after the name and
// then the three opaque values, so numbers cannot be copied across unchanged.
FileDef makeEntry(const std::string& name, uint32_t opaque1, uint32_t offset, uint32_t length,
                  uint32_t opaque2, uint32_t opaque3) {
    FileDef entry;
    entry.name = name;
    entry.opaque1 = opaque1;
    entry.offset = offset;
    entry.length = length;
    entry.opaque2 = opaque2;
    entry.opaque3 = opaque3;
    return entry;
}

// Compares field by field with non-fatal checks, so one run reports each field that differs.
// Callers that loop over entries add a SCOPED_TRACE, since the messages from here do not say which
// entry was compared.
void expectEntry(const FileDef& actual, const FileDef& expected) {
    EXPECT_EQ(actual.name, expected.name);
    EXPECT_EQ(actual.opaque1, expected.opaque1);
    EXPECT_EQ(actual.offset, expected.offset);
    EXPECT_EQ(actual.length, expected.length);
    EXPECT_EQ(actual.opaque2, expected.opaque2);
    EXPECT_EQ(actual.opaque3, expected.opaque3);
}

// A spread of 32-bit patterns: the boundaries, every single bit (each byte
// position with its top bit set is among them) and a pseudo-random walk.
std::vector<uint32_t> patternSpread() {
    std::vector<uint32_t> values = {0u,          1u,          0x7Fu,       0x80u,
                                    0xFFu,       0x100u,      0x7FFFu,     0x8000u,
                                    0xFFFFu,     0x10000u,    0x00FF00FFu, 0xFF00FF00u,
                                    0x01020304u, 0x7FFFFFFFu, 0x80000000u, 0x80808080u,
                                    0xDEADBEEFu, 0xFFFFFFFEu, 0xFFFFFFFFu};
    // The shifted 1 is unsigned so that bit 31 gives 0x80000000 without passing through the sign
    // bit of an int.
    for (int bit = 0; bit < 32; ++bit) values.push_back(uint32_t{1} << bit);
    uint32_t x = 0x12345678u;
    for (int i = 0; i < 2000; ++i) {
        // Unsigned arithmetic wraps modulo 2 to the 32nd, which is what keeps the walk going. The
        // seed is fixed, so a failing value turns up again on the next run.
        x = x * 1664525u + 1013904223u;
        values.push_back(x);
    }
    return values;
}

}  // namespace

// ------------------------------------------------------------- readNumber

TEST(ReadNumber, DecodesFourBytesLeastSignificantFirstAndTakesThemUnsigned) {
    struct Case {
        std::string bytes;
        uint32_t value;
    };
    const Case cases[] = {
        {std::string(4, '\0'), 0u},
        // One byte in each place; bytes of 0x80 and above are never
        // sign-extended into the places above them.
        {fromHex("12 00 00 00"), 0x00000012u},
        {fromHex("00 12 00 00"), 0x00001200u},
        {fromHex("00 00 12 00"), 0x00120000u},
        {fromHex("00 00 00 AB"), 0xAB000000u},
        {fromHex("01 00 00 00"), 1u},
        {fromHex("80 00 00 00"), 128u},
        {fromHex("FF 00 00 00"), 255u},
        {fromHex("00 80 00 00"), 0x8000u},
        {fromHex("00 FF 00 00"), 0xFF00u},
        {fromHex("00 00 80 00"), 0x800000u},
        {fromHex("00 00 00 80"), 0x80000000u},
        {fromHex("FF FF FF FF"), 0xFFFFFFFFu},
        {fromHex("04 03 02 01"), 0x01020304u},
        {fromHex("7F 80 FF 01"), 0x01FF807Fu},
        {fromHex("FE FF FF 7F"), 0x7FFFFFFEu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hexOf(c.bytes));
        EXPECT_EQ(readNumber(c.bytes.data()), c.value);
    }
}

// The 0xFF bytes on both sides act as guards. Starting one byte early would give 0x030201FF and
// one byte late 0xFF040302, both unlike the expected value. The read also starts one byte into the
// buffer, so it does not depend on alignment.
TEST(ReadNumber, ReadsOnlyItsFourBytes) {
    const std::string bytes = fromHex("FF 01 02 03 04 FF");
    EXPECT_EQ(readNumber(bytes.data() + 1), 0x04030201u);
}

// ----------------------------------------------------------- appendNumber

TEST(AppendNumber, EncodesTheBitPatternLeastSignificantByteFirst) {
    struct Case {
        uint32_t value;
        std::string bytes;
    };
    const Case cases[] = {
        {0u, std::string(4, '\0')},  // four NUL bytes, not an empty string
        {1u, fromHex("01 00 00 00")},
        {0x01020304u, fromHex("04 03 02 01")},
        {0xFFFFFFFFu, fromHex("FF FF FF FF")},
        {0x80000000u, fromHex("00 00 00 80")},
        {0x7FFFFFFFu, fromHex("FF FF FF 7F")},
        {0x80u, fromHex("80 00 00 00")},
        {0xDEADBEEFu, fromHex("EF BE AD DE")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::string encoded = "x";  // appended after what is there
        appendNumber(encoded, c.value);
        // The leading "x" has to survive, so the expected dump for the value 1 is 78 01 00 00 00.
        // An encoder that assigned to the string instead of appending would lose the 78.
        EXPECT_EQ(hexOf(encoded), hexOf("x" + c.bytes));
    }
}

// A round trip alone would also pass if both functions used the same wrong byte order. Comparing
// with le32 in each direction pins the order itself.
TEST(AppendNumber, RoundTripsEveryPatternThroughReadNumber) {
    for (uint32_t value : patternSpread()) {
        SCOPED_TRACE(value);
        std::string encoded;
        appendNumber(encoded, value);
        // Fatal on purpose: readNumber takes a bare pointer and reads four bytes, so a shorter
        // string must not reach it.
        ASSERT_EQ(encoded.size(), 4u);
        EXPECT_EQ(encoded, le32(value));  // the independent encoder agrees
        EXPECT_EQ(readNumber(encoded.data()), value);
        EXPECT_EQ(readNumber(le32(value).data()), value);
    }
}

// --------------------------------------------------------------- listLine

TEST(ListLine, EscapesSpacesOnlyAndWritesTheThreeOpaqueValuesInDecimal) {
    struct Case {
        FileDef entry;
        std::string line;
    };
    // offset and length are never part of a list line; 99 and 98 would show.
    const Case cases[] = {
        {makeEntry("a.txt", 1, 99, 98, 2, 3), "a.txt 1 2 3\n"},
        {makeEntry("readme", 7, 0, 0, 8, 9), "readme 7 8 9\n"},
        {makeEntry("b c.dat", 1, 99, 98, 2, 3), "b~c.dat 1 2 3\n"},
        {makeEntry("a  b", 0, 99, 98, 0, 0), "a~~b 0 0 0\n"},
        {makeEntry(" x ", 0, 99, 98, 0, 0), "~x~ 0 0 0\n"},
        {makeEntry("DEFAULT0", 0, 0, 0, 0, 0), "DEFAULT0 0 0 0\n"},
        {makeEntry("max", 4294967295u, 99, 98, 2147483648u, 1000000000u),
         "max 4294967295 2147483648 1000000000\n"},
        {makeEntry("ten", 10, 99, 98, 100, 4096), "ten 10 100 4096\n"},
        // A tilde, a tab, line ends and non-ASCII bytes are written as they are.
        {makeEntry("a~b", 1, 99, 98, 2, 3), "a~b 1 2 3\n"},
        {makeEntry("t\tab", 1, 99, 98, 2, 3), "t\tab 1 2 3\n"},
        {makeEntry("cr\r\nlf", 1, 99, 98, 2, 3), "cr\r\nlf 1 2 3\n"},
        {makeEntry("caf\xC3\xA9 \xFF\x80", 5, 99, 98, 6, 7), "caf\xC3\xA9~\xFF\x80 5 6 7\n"},
        {makeEntry("sub/dir name/f", 1, 99, 98, 2, 3), "sub/dir~name/f 1 2 3\n"},
    };
    for (const Case& c : cases) {
        // The name is traced as hex because some cases hold tabs, line ends or bytes that are not
        // valid UTF-8.
        SCOPED_TRACE(hexOf(c.entry.name));
        EXPECT_EQ(listLine(c.entry), c.line);
    }
}

// ------------------------------------------------------- encodeDirectory

TEST(EncodeDirectory, ProducesTheTwoEntryExampleByteForByte) {
    // Positions 0 to 76 of the two-entry example archive: header, directory
    // and end marker (the data area, 78 79 7A 68 69, follows them).
    const std::string expected = fromHex(
        "50 41 43 4B"      // magic "PACK"
        "52 00 00 00"      // archiveSize 82
        "00 00 00 00"      // reserved
        "4D 00 00 00"      // dataOffset 77
        "02 00 00 00"      // fileCount 2
        "61 2E 74 78 74"   // a.txt
        "00"               // end of the name
        "01 00 00 00"      // opaque1 1
        "4D 00 00 00"      // offset 77
        "03 00 00 00"      // length 3
        "02 00 00 00"      // opaque2 2
        "03 00 00 00"      // opaque3 3
        "72 65 61 64 6D 65"  // readme
        "00"               // end of the name
        "07 00 00 00"      // opaque1 7
        "50 00 00 00"      // offset 80
        "02 00 00 00"      // length 2
        "08 00 00 00"      // opaque2 8
        "09 00 00 00"      // opaque3 9
        "00 00 00 00");    // end marker
    // Checks the dump typed above before it is used: 20 header bytes, 5 + 1 + 20 for a.txt, 6 + 1
    // + 20 for readme and 4 for the end marker make 77, which is also the dataOffset.
    ASSERT_EQ(expected.size(), 77u);

    ArchiveHeader header;
    // The 77 bytes up to the data area plus 3 for "xyz" and 2 for "hi". The second entry's offset
    // follows in the same way, as 77 + 3 = 80.
    header.archiveSize = 82;
    header.reserved = 0;
    header.dataOffset = 77;
    header.fileCount = 2;
    const std::vector<FileDef> entries = {makeEntry("a.txt", 1, 77, 3, 2, 3),
                                          makeEntry("readme", 7, 80, 2, 8, 9)};
    const std::string encoded = encodeDirectory(header, entries);
    EXPECT_EQ(hexOf(encoded), hexOf(expected));

    // The whole archive, data included, is what the fixture writer lays out.
    EXPECT_EQ(encoded + "xyz" + "hi",
              testing_support::buildArchive({{"a.txt", "xyz", 1, 2, 3}, {"readme", "hi", 7, 8, 9}}));
}

TEST(EncodeDirectory, AnEmptyDirectoryIsTheHeaderAndTheEndMarker) {
    // reserved and fileCount are left unset here, so the zeros in the expected dump also depend on
    // the defaults of ArchiveHeader. The size is 20 header bytes plus the 4 of the end marker, 24
    // or 0x18.
    ArchiveHeader header;
    header.archiveSize = 24;
    header.dataOffset = 24;
    const std::string encoded = encodeDirectory(header, std::vector<FileDef>());
    EXPECT_EQ(hexOf(encoded), hexOf(fromHex("50 41 43 4B 18 00 00 00 00 00 00 00"
                                            "18 00 00 00 00 00 00 00 00 00 00 00")));
}

// The header contradicts the entries on purpose, declaring 0x80 files for a single one. The
// encoder has to write the numbers it is given, neither recomputing nor checking them, so keeping
// them consistent is the caller's job.
TEST(EncodeDirectory, WritesFullWidthUnsignedValuesAndRawNameBytes) {
    ArchiveHeader header;
    header.archiveSize = 0xFFFFFFFFu;
    header.reserved = 0x80000000u;
    header.dataOffset = 0x01020304u;
    header.fileCount = 0x80u;
    const std::vector<FileDef> entries = {
        makeEntry("a b\xFF", 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x00000080u, 0xDEADBEEFu)};
    const std::string expected = fromHex(
        "50 41 43 4B FF FF FF FF 00 00 00 80 04 03 02 01 80 00 00 00"
        "61 20 62 FF 00"
        "FF FF FF FF 00 00 00 80 FF FF FF 7F 80 00 00 00 EF BE AD DE"
        "00 00 00 00");
    EXPECT_EQ(hexOf(encodeDirectory(header, entries)), hexOf(expected));
}

TEST(DecodeHeader, ReadsTheFourNumbersAfterTheMagic) {
    // The first four bytes are zero rather than PACK, which shows that decodeHeader does not look
    // at the magic; a caller that cares must test it separately. The numbers start at positions 4,
    // 8, 12 and 16.
    const std::string bytes = fromHex("00 00 00 00 52 00 00 00 FF FF FF FF 4D 00 00 00 00 00 00 80");
    // A vector of exactly 20 bytes, so a read beyond the header leaves the allocation. The string
    // has a readable terminator after its last byte, which could hide an overrun by one.
    const std::vector<char> exact(bytes.begin(), bytes.end());
    const ArchiveHeader header = decodeHeader(exact.data());
    EXPECT_EQ(header.archiveSize, 82u);
    EXPECT_EQ(header.reserved, 0xFFFFFFFFu);
    EXPECT_EQ(header.dataOffset, 77u);
    EXPECT_EQ(header.fileCount, 0x80000000u);
}

TEST(HasData, NeedsBothANonZeroOffsetAndANonZeroLength) {
    // The four combinations of zero and non-zero are covered, then the largest values. Neither
    // field is held against an archive's size, so a true result says nothing about the range lying
    // inside the file.
    EXPECT_FALSE(hasData(makeEntry("x", 0, 0, 0, 0, 0)));
    EXPECT_FALSE(hasData(makeEntry("x", 0, 77, 0, 0, 0)));
    EXPECT_FALSE(hasData(makeEntry("x", 0, 0, 5, 0, 0)));
    EXPECT_TRUE(hasData(makeEntry("x", 0, 77, 5, 0, 0)));
    EXPECT_TRUE(hasData(makeEntry("x", 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0)));
}

// ------------------------------------------------------- DirectoryCursor

namespace {

// Decodes `count` entries from `bytes`, held in a buffer of exactly that size
// so that AddressSanitizer sees any read past the directory. Each entry starts
// out holding stale values, which every decode must overwrite.
std::vector<FileDef> decodeAll(const std::string& bytes, uint32_t count) {
    const std::vector<char> exact(bytes.begin(), bytes.end());
    // An empty directory is passed as a null pointer with size 0, so the cursor must consult the
    // size before it reads.
    DirectoryCursor cursor(exact.empty() ? nullptr : exact.data(), exact.size());
    std::vector<FileDef> out;
    for (uint32_t i = 0; i < count; ++i) {
        FileDef entry = makeEntry("stale", 11, 22, 33, 44, 55);
        // The cursor keeps its own position, while the index passed in serves for the default
        // name. Calls must therefore run in directory order, and going on after the bytes have run
        // out is allowed.
        cursor.next(i, entry);
        out.push_back(entry);
    }
    return out;
}

}  // namespace

TEST(DirectoryCursor, DecodesTheExampleDirectoryAndReadsTheEndMarkerAsADefaultEntry) {
    const std::string archive =
        testing_support::buildArchive({{"a.txt", "xyz", 1, 2, 3}, {"readme", "hi", 7, 8, 9}});
    // The directory starts right after the 20-byte header. These 57 bytes are the entries of 26
    // and 27 bytes plus the end marker, so asking for three entries below goes one past the real
    // ones.
    const std::string directory = archive.substr(20, 77 - 20);  // up to dataOffset
    const std::vector<FileDef> entries = decodeAll(directory, 3);
    expectEntry(entries[0], makeEntry("a.txt", 1, 77, 3, 2, 3));
    expectEntry(entries[1], makeEntry("readme", 7, 80, 2, 8, 9));
    // A surplus entry meets the four zero bytes of the end marker: an empty
    // name (index 2), then three bytes too few for a number.
    expectEntry(entries[2], makeEntry("DEFAULT2", 0, 0, 0, 0, 0));
}

TEST(DirectoryCursor, HandlesTruncatedAndOddDirectories) {
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<FileDef> expected;
    };
    // Two rules explain these results. A name needs a NUL somewhere in the remaining bytes;
    // without one nothing is consumed for it, so 05 06 07 08 becomes opaque1 0x08070605. A number
    // needs four bytes; with fewer left it is 0 and the rest is discarded, which keeps the tail A,
    // NUL, B from becoming an entry named A. Strings holding a NUL are built with an explicit
    // length, as the plain constructor would stop there.
    const std::vector<Case> cases = {
        {"an empty name gets the default name of its index",
         rawEntry("first", 1, 2, 3, 4, 5) + rawEntry("", 6, 7, 8, 9, 10) +
             rawEntry("third", 0, 0, 0, 0, 0) + rawEntry("", 0, 0, 0, 0, 0),
         {makeEntry("first", 1, 2, 3, 4, 5), makeEntry("DEFAULT1", 6, 7, 8, 9, 10),
          makeEntry("third", 0, 0, 0, 0, 0), makeEntry("DEFAULT3", 0, 0, 0, 0, 0)}},
        {"an exhausted directory gives default names with zeros",
         rawEntry("only", 0xFFFFFFFFu, 0x80000000u, 0x80u, 1, 2),
         {makeEntry("only", 0xFFFFFFFFu, 0x80000000u, 0x80u, 1, 2),
          makeEntry("DEFAULT1", 0, 0, 0, 0, 0), makeEntry("DEFAULT2", 0, 0, 0, 0, 0)}},
        {"no bytes at all", std::string(),
         {makeEntry("DEFAULT0", 0, 0, 0, 0, 0), makeEntry("DEFAULT1", 0, 0, 0, 0, 0)}},
        {"a tail without NUL is not a name: its bytes are the numbers",
         rawEntry("n", 1, 2, 3, 4, 5) + fromHex("05 06 07 08 09 0A 0B 0C 81 82 83 84"),
         {makeEntry("n", 1, 2, 3, 4, 5),
          makeEntry("DEFAULT1", 0x08070605u, 0x0C0B0A09u, 0x84838281u, 0, 0),
          makeEntry("DEFAULT2", 0, 0, 0, 0, 0)}},
        {"a short numeric tail reads as 0 and is used up",
         std::string("n\0", 2) + le32(5) + le32(6) + fromHex("07 07 07"),
         {makeEntry("n", 5, 6, 0, 0, 0), makeEntry("DEFAULT1", 0, 0, 0, 0, 0)}},
        {"a short tail holding a NUL is used up, not read as the next name",
         std::string("n\0", 2) + le32(5) + std::string("A\0B", 3),
         {makeEntry("n", 5, 0, 0, 0, 0), makeEntry("DEFAULT1", 0, 0, 0, 0, 0)}},
        {"a name with no numbers after its NUL",
         std::string("last\0", 5),
         {makeEntry("last", 0, 0, 0, 0, 0), makeEntry("DEFAULT1", 0, 0, 0, 0, 0)}},
        {"a NUL-less tail shorter than a number",
         rawEntry("n", 1, 2, 3, 4, 5) + fromHex("41 42 43"),
         {makeEntry("n", 1, 2, 3, 4, 5), makeEntry("DEFAULT1", 0, 0, 0, 0, 0),
          makeEntry("DEFAULT2", 0, 0, 0, 0, 0)}},
        {"names keep spaces, tildes and bytes of 0x80 and above",
         rawEntry("a b~\xFF\x80", 1, 2, 3, 4, 5),
         {makeEntry("a b~\xFF\x80", 1, 2, 3, 4, 5)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The number of expected entries decides how many are decoded, so a trailing DEFAULT entry
        // in a case is what tests reading past the end.
        const std::vector<FileDef> decoded =
            decodeAll(c.bytes, static_cast<uint32_t>(c.expected.size()));
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            SCOPED_TRACE("entry " + std::to_string(i));
            expectEntry(decoded[i], c.expected[i]);
        }
    }
}

TEST(DirectoryCursor, DefaultNameUsesTheFullUnsignedIndex) {
    DirectoryCursor cursor(nullptr, 0);
    FileDef entry = makeEntry("stale", 1, 1, 1, 1, 1);
    // The largest index, which would appear as DEFAULT-1 if it were formatted as a signed 32-bit
    // number.
    cursor.next(4294967295u, entry);
    expectEntry(entry, makeEntry("DEFAULT4294967295", 0, 0, 0, 0, 0));
}

TEST(DirectoryCursor, WalksManyEntriesInOrder) {
    std::string bytes;
    const uint32_t count = 10000;
    for (uint32_t i = 0; i < count; ++i) {
        // Names grow from two to five characters, so entries differ in length and a cursor that
        // slips by a byte spoils what follows. The numbers are derived from i in different ways,
        // so swapped fields or a repeated entry show up as well.
        bytes += rawEntry("f" + std::to_string(i), i, i * 3, i + 1, ~i, 0x80000000u ^ i);
    }
    const std::vector<FileDef> decoded = decodeAll(bytes, count);
    for (uint32_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        expectEntry(decoded[i],
                    makeEntry("f" + std::to_string(i), i, i * 3, i + 1, ~i, 0x80000000u ^ i));
        // Stops at the first bad entry, since one slip would otherwise produce thousands of
        // follow-on failures.
        if (HasFailure()) break;
    }
}
