// Unit tests of WholeFile, the whole-file buffer of the tests: what open loads, what save
// writes, the exact error lines on standard output, and that a failure never
// changes what an object holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "whole_file.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// Runs `action` and gives back everything it printed on standard output.
std::string stdoutOf(const std::function<void()>& action) {
    // The framework keeps one stdout capturer at a time, so calls to this helper must not nest. A
    // failing EXPECT inside the action prints to standard output too, so its text lands in the
    // returned string and makes the caller's comparison fail as well.
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

// True when `out` is exactly one "ERROR: " line that names `path` in single
// quotes.
testing::AssertionResult isOneErrorLineNaming(const std::string& out, const std::string& path) {
    // The emptiness check comes first because back() on an empty string is undefined. A final
    // newline that is also the only newline means exactly one complete line: "ERROR: a\nb" has one
    // newline but fails because it ends in 'b'.
    const bool oneLine = !out.empty() && out.back() == '\n' &&
                         std::count(out.begin(), out.end(), '\n') == 1;
    // rfind with position 0 can match only at index 0, which makes it a prefix test. Searching for
    // the path with its quotes keeps a longer path from passing: 'ten' is not found in a line that
    // names 'tenth'.
    if (out.rfind("ERROR: ", 0) == 0 && oneLine &&
        out.find("'" + path + "'") != std::string::npos) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "expected one \"ERROR: \" line naming '" << path << "', got \"" << out << "\"";
}

// Copies the held bytes by pointer and size, so embedded zero bytes survive. An object holding
// nothing and one holding an empty file both give "", so tests that must tell them apart look at
// data() directly.
std::string held(WholeFile& file) {
    if (file.data() == nullptr) return std::string();
    return std::string(file.data(), file.size());
}

// Each digit equals its own offset, so an expected slice can be read off the range: start 3,
// length 4 is "3456".
std::string ten() { return "0123456789"; }
// Offset 0 is 'A' and offset 19, the last valid one, is 'T'. Start 3, length 4 therefore gives
// "DEFG".
std::string twenty() { return "ABCDEFGHIJKLMNOPQRST"; }

}  // namespace

// -------------------------------------------------------------- loading

TEST(WholeFileOpen, EveryByteValueRoundTripsUnchanged) {
    TempDir dir;
    std::string content;
    for (int i = 0; i < 256; ++i) content.push_back(static_cast<char>(i));
    for (int i = 255; i >= 0; --i) content.push_back(static_cast<char>(i));
    // Sequences that a text-mode stream would translate or stop at.
    content += std::string("\r\n\n\r\r\n\x1A\0\0\r", 10);
    // The content is now 256 + 256 + 10 = 522 bytes. The explicit count of 10 above keeps the two
    // zero bytes, where construction from a plain character pointer would stop.
    writeBytes(dir / "in.bin", content);

    WholeFile file;
    // Result flags in these tests start at the opposite of the expected value, so a check cannot
    // pass on the initial value alone.
    bool opened = false;
    EXPECT_EQ(stdoutOf([&] { opened = file.open(dir / "in.bin", 0, 0); }), "");
    ASSERT_TRUE(opened);
    // This has to be an ASSERT: the memcmp below reads content.size() bytes from the buffer and
    // would run past a shorter one.
    ASSERT_EQ(file.size(), content.size());
    EXPECT_EQ(std::memcmp(file.data(), content.data(), content.size()), 0);

    bool saved = false;
    EXPECT_EQ(stdoutOf([&] { saved = file.save(dir / "out.bin", 0, 0); }), "");
    EXPECT_TRUE(saved);
    EXPECT_EQ(readBytes(dir / "out.bin"), content);
    EXPECT_EQ(held(file), content);  // save leaves the object as it was
}

TEST(WholeFileOpen, LargeFilesRoundTripAndAreReleasedWhenReplaced) {
    // Sizes around 8 MiB, where large buffers may be allocated differently
    // from small ones, and one that is no multiple of any page size.
    const uint32_t sizes[] = {(8u << 20) - 1, 8u << 20, (9u << 20) + 3};
    TempDir dir;
    writeBytes(dir / "small", "small");
    for (uint32_t size : sizes) {
        SCOPED_TRACE(size);
        std::string content(size, '\0');
        for (uint32_t i = 0; i < size; ++i) {
            // The product alone repeats every 256 bytes, so a block written to the wrong place
            // could go unnoticed. The shifted term changes every 8192 bytes: offset 0 gives 0 and
            // offset 8192 gives 1.
            content[i] = static_cast<char>((i * 131u) ^ (i >> 13));
        }
        writeBytes(dir / "large", content);
        WholeFile file;
        ASSERT_TRUE(file.open(dir / "small", 0, 0));
        ASSERT_TRUE(file.open(dir / "large", 0, 0));  // small replaced by large
        ASSERT_EQ(file.size(), size);
        EXPECT_TRUE(std::memcmp(file.data(), content.data(), size) == 0);
        EXPECT_TRUE(file.save(dir / "copy", 0, 0));
        // Comparing to a plain bool keeps a mismatch from printing two strings of several
        // megabytes, as EXPECT_EQ would.
        EXPECT_TRUE(readBytes(dir / "copy") == content);
        // Start plus length equals the size here, the largest end a range may have, so the slice
        // finishes exactly on the last byte.
        EXPECT_TRUE(file.save(dir / "tail", size - 10, 10));
        EXPECT_EQ(readBytes(dir / "tail"), content.substr(size - 10));
        ASSERT_TRUE(file.open(dir / "large", 0, 0));  // large replaced by large
        ASSERT_TRUE(file.open(dir / "small", 0, 0));  // large replaced by small
        EXPECT_EQ(held(file), "small");
        // One byte less than the file: size() must report what was loaded, not the length of the
        // file on disk.
        ASSERT_TRUE(file.open(dir / "large", 0, size - 1));
        EXPECT_EQ(file.size(), size - 1);
        file.close();
        EXPECT_EQ(file.data(), nullptr);
        // The object still holds a large buffer when it goes out of scope at the end of this
        // round, unlike the explicit close just before.
        ASSERT_TRUE(file.open(dir / "large", 0, 0));  // freed by the destructor
    }
}

// Covers accepted ranges only. Those starting at 6 and 9 end exactly at 10, the file size, which
// is the last end allowed.
TEST(WholeFileOpen, StartAndLengthSelectTheBytesLoaded) {
    struct Case {
        uint32_t start;
        uint32_t length;
        const char* loaded;
    };
    const Case cases[] = {
        {0, 0, "0123456789"},  // length 0: the whole file
        {0, 10, "0123456789"},
        {0, 4, "0123"},
        {3, 4, "3456"},
        {6, 4, "6789"},
        {9, 1, "9"},
    };
    TempDir dir;
    writeBytes(dir / "ten", ten());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << ", length " << c.length);
        WholeFile file;
        bool opened = false;
        EXPECT_EQ(stdoutOf([&] { opened = file.open(dir / "ten", c.start, c.length); }), "");
        ASSERT_TRUE(opened);
        // The expected texts contain no zero bytes, so strlen gives their true length.
        EXPECT_EQ(file.size(), std::strlen(c.loaded));
        EXPECT_EQ(held(file), c.loaded);
    }
}

// A length greater than the whole file has its own message, which gives the length and the file
// size but no path. The text is therefore compared in full instead of with isOneErrorLineNaming.
// The largest 32-bit length must be printed as an unsigned number.
TEST(WholeFileOpen, LengthBeyondTheFileGivesTheOverLengthLine) {
    struct Case {
        std::string content;
        uint32_t start;
        uint32_t length;
        std::string line;
    };
    const std::string tail = " would be beyond the end of the file. (file length is ";
    const Case cases[] = {
        {ten(), 0, 11, "ERROR: Requested real length 11" + tail + "10)\n"},
        // The start takes no part in this test.
        {ten(), 5, 11, "ERROR: Requested real length 11" + tail + "10)\n"},
        {ten(), 0, 4294967295u, "ERROR: Requested real length 4294967295" + tail + "10)\n"},
        {std::string(), 0, 1, "ERROR: Requested real length 1" + tail + "0)\n"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "file of " << c.content.size() << " bytes, start "
                                        << c.start << ", length " << c.length);
        writeBytes(dir / "f", c.content);
        WholeFile file;
        bool opened = true;
        EXPECT_EQ(stdoutOf([&] { opened = file.open(dir / "f", c.start, c.length); }), c.line);
        EXPECT_FALSE(opened);
        EXPECT_EQ(file.data(), nullptr);
        EXPECT_EQ(file.size(), 0u);
    }
}

TEST(WholeFileOpen, AStartThatLeavesTooFewBytesIsRefused) {
    // Lengths here fit the file by themselves, and only the start makes the range too long: 7 + 4
    // = 11 exceeds 10. Length 0 still means the whole file, so start 1 asks for bytes 1 to 11 and
    // is refused rather than shortened. 4294967295 + 1 wraps to 0 in 32 bits, so the bound must
    // not rest on such a sum.
    struct Case {
        uint32_t start;
        uint32_t length;
    };
    // Each of these would read past the end of the 10-byte file.
    const Case cases[] = {{7, 4}, {10, 1}, {1, 0}, {10, 0}, {4294967295u, 1}, {4294967295u, 0}};
    TempDir dir;
    writeBytes(dir / "ten", ten());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << ", length " << c.length);
        WholeFile file;
        bool opened = true;
        const std::string out =
            stdoutOf([&] { opened = file.open(dir / "ten", c.start, c.length); });
        EXPECT_FALSE(opened);
        EXPECT_TRUE(isOneErrorLineNaming(out, dir / "ten"));
        EXPECT_EQ(file.data(), nullptr);
        EXPECT_EQ(file.size(), 0u);
    }
}

TEST(WholeFileOpen, ZeroLengthFileLoadsAsAnEmptyNonNullBuffer) {
    TempDir dir;
    writeBytes(dir / "empty", "");
    WholeFile file;
    bool opened = false;
    EXPECT_EQ(stdoutOf([&] { opened = file.open(dir / "empty", 0, 0); }), "");
    ASSERT_TRUE(opened);
    EXPECT_EQ(file.size(), 0u);
    // The non-null pointer is what separates a loaded empty file from an object holding nothing,
    // since size() is 0 for both. Saving succeeds for the first and returns false for the second.
    EXPECT_NE(file.data(), nullptr);

    // Saving it creates an empty file, or truncates an existing one.
    EXPECT_TRUE(file.save(dir / "new", 0, 0));
    ASSERT_TRUE(exists(dir / "new"));
    EXPECT_EQ(readBytes(dir / "new"), "");
    writeBytes(dir / "old", "old content");
    EXPECT_TRUE(file.save(dir / "old", 0, 0));
    EXPECT_EQ(readBytes(dir / "old"), "");
}

TEST(WholeFileOpen, MissingPathPrintsTheOpenErrorLine) {
    TempDir dir;
    const std::string missing = dir / "no such file";
    WholeFile file;
    bool opened = true;
    EXPECT_EQ(stdoutOf([&] { opened = file.open(missing, 0, 0); }),
              "ERROR: Could not open file '" + missing + "'\n");
    EXPECT_FALSE(opened);
    EXPECT_EQ(file.data(), nullptr);
    EXPECT_EQ(file.size(), 0u);
}

TEST(WholeFileOpen, AFolderIsRefusedWithOneErrorLine) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    // On Linux a folder can often be opened for reading and fails only at the read, so a check for
    // a failed open is not enough. Only the form of the error line is fixed here, not its wording.
    for (const std::string& path : {dir / "folder", dir.path()}) {
        SCOPED_TRACE(path);
        WholeFile file;
        bool opened = true;
        const std::string out = stdoutOf([&] { opened = file.open(path, 0, 0); });
        EXPECT_FALSE(opened);
        EXPECT_TRUE(isOneErrorLineNaming(out, path));
        EXPECT_EQ(file.data(), nullptr);
        EXPECT_EQ(file.size(), 0u);
    }
}

TEST(WholeFileOpen, EveryFailureLeavesAHoldingObjectAsItWas) {
    TempDir dir;
    writeBytes(dir / "held", "hello");
    writeBytes(dir / "ten", ten());
    std::filesystem::create_directory(dir / "folder");
    struct Case {
        const char* what;
        std::string path;
        uint32_t start;
        uint32_t length;
        std::string exactLine;  // empty: any one ERROR line naming the path
    };
    const Case cases[] = {
        {"missing file", dir / "missing", 0, 0,
         "ERROR: Could not open file '" + (dir / "missing") + "'\n"},
        {"over-length", dir / "ten", 0, 11,
         "ERROR: Requested real length 11 would be beyond the end of the file. "
         "(file length is 10)\n"},
        {"start past the end", dir / "ten", 8, 4, ""},
        {"folder", dir / "folder", 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WholeFile file;
        ASSERT_TRUE(file.open(dir / "held", 0, 0));
        // The address is kept as well as the contents, so a failed open must leave the very same
        // buffer in place and not an equal copy.
        const char* const before = file.data();
        bool opened = true;
        const std::string out = stdoutOf([&] { opened = file.open(c.path, c.start, c.length); });
        EXPECT_FALSE(opened);
        if (c.exactLine.empty()) {
            EXPECT_TRUE(isOneErrorLineNaming(out, c.path));
        } else {
            EXPECT_EQ(out, c.exactLine);
        }
        EXPECT_EQ(file.data(), before);
        EXPECT_EQ(held(file), "hello");

        // The remembered path is still the held file's: an empty save path
        // writes the held bytes back there.
        writeBytes(dir / "held", "changed on disk");
        // The text on disk is longer than "hello", so this also shows truncation. The save
        // restores the file for the next case, which opens it again and expects "hello".
        EXPECT_EQ(stdoutOf([&] { EXPECT_TRUE(file.save("", 0, 0)); }), "");
        EXPECT_EQ(readBytes(dir / "held"), "hello");
    }
}

TEST(WholeFileOpen, ASuccessfulOpenReplacesBytesAndPath) {
    TempDir dir;
    writeBytes(dir / "a", "first file");
    writeBytes(dir / "b", "second");
    WholeFile file;
    ASSERT_TRUE(file.open(dir / "a", 0, 0));
    // Only three of the six bytes of the second file are loaded, so the later save through the
    // remembered path cuts that file to "sec".
    ASSERT_TRUE(file.open(dir / "b", 0, 3));
    EXPECT_EQ(held(file), "sec");
    ASSERT_TRUE(file.save("", 0, 0));
    EXPECT_EQ(readBytes(dir / "b"), "sec");
    // The first file must stay untouched, which shows that the remembered path moved on together
    // with the bytes.
    EXPECT_EQ(readBytes(dir / "a"), "first file");
}

TEST(WholeFileOpen, FilesOf4GiBOrMoreAreRefusedWithoutBeingRead) {
    TempDir dir;
    writeBytes(dir / "held", "hello");
    // Reduced to 32 bits these sizes become 0 and 1, so a size narrowed before the check would
    // pass for an empty or a one-byte file.
    const uint64_t sizes[] = {uint64_t{1} << 32, (uint64_t{1} << 32) + 1};
    for (uint64_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string big = dir / "big";
        // The file is created empty and then extended, so where sparse files are supported the
        // gigabytes take up almost no disk space.
        writeBytes(big, "");
        std::error_code ec;
        std::filesystem::resize_file(big, size, ec);
        // The operands run from left to right, so the last test of ec sees the result of
        // file_size. A skip returns from the whole test, leaving the remaining size untried as
        // well.
        if (ec || std::filesystem::file_size(big, ec) != size || ec) {
            GTEST_SKIP() << "the file system refuses a sparse file of " << size
                         << " bytes: " << ec.message();
        }
        WholeFile file;
        ASSERT_TRUE(file.open(dir / "held", 0, 0));
        bool opened = true;
        // The steady clock is not moved by changes to the system time, so the measured span cannot
        // jump.
        const auto began = std::chrono::steady_clock::now();
        const std::string out = stdoutOf([&] { opened = file.open(big, 0, 0); });
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_FALSE(opened);
        EXPECT_TRUE(isOneErrorLineNaming(out, big));
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 3000)
            << "the refusal must not read the file";
        EXPECT_EQ(held(file), "hello");
        // The large file goes before the next size is tried, and the error-code form does not
        // throw if removal fails.
        std::filesystem::remove(big, ec);
    }
}

// --------------------------------------------------------------- saving

TEST(WholeFileSave, WritesTheRequestedSliceAndTruncatesTheTarget) {
    struct Case {
        uint32_t start;
        uint32_t length;
        const char* written;
    };
    const Case cases[] = {
        {3, 4, "DEFG"},
        {0, 0, "ABCDEFGHIJKLMNOPQRST"},  // length 0: every held byte
        {0, 20, "ABCDEFGHIJKLMNOPQRST"},
        {0, 1, "A"},
        {19, 1, "T"},
        {16, 4, "QRST"},
    };
    TempDir dir;
    writeBytes(dir / "twenty", twenty());
    WholeFile file;
    ASSERT_TRUE(file.open(dir / "twenty", 0, 0));
    // One open serves all the cases, because save must not alter the held bytes. The check after
    // the loop confirms that.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << ", length " << c.length);
        // A missing target is created; an existing longer one is cut down.
        for (bool preExisting : {false, true}) {
            const std::string target = dir / "out";
            std::error_code ec;
            // In the first round the target may not exist, which this form of remove does not
            // report as an error.
            std::filesystem::remove(target, ec);
            // 100 bytes is longer than the largest slice of 20, so anything left of the old
            // content would show after the written bytes.
            if (preExisting) writeBytes(target, std::string(100, 'x'));
            bool saved = false;
            EXPECT_EQ(stdoutOf([&] { saved = file.save(target, c.start, c.length); }), "");
            EXPECT_TRUE(saved);
            EXPECT_EQ(readBytes(target), c.written);
        }
    }
    EXPECT_EQ(held(file), twenty());
}

TEST(WholeFileSave, ARangeOutsideTheHeldBytesWritesNothing) {
    struct Case {
        uint32_t start;
        uint32_t length;
    };
    // The plain cases end at 21, one past the 20 held bytes. Length 0 asks for all 20 bytes, so
    // start 5 would end at 25 and is refused, not taken as "the rest from 5". In 32 bits
    // 4294967295 + 2 wraps to 1 and 1 + 4294967295 wraps to 0, both of which would look valid.
    const Case cases[] = {
        {0, 21},           {19, 2},          {20, 1},
        {5, 0},            {20, 0},          {4294967295u, 0},
        // 32-bit sums that wrap around to a small number.
        {4294967295u, 2},  {1, 4294967295u}, {4294967295u, 4294967295u},
    };
    TempDir dir;
    writeBytes(dir / "twenty", twenty());
    writeBytes(dir / "existing", "keep me");
    WholeFile file;
    ASSERT_TRUE(file.open(dir / "twenty", 0, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << ", length " << c.length);
        bool saved = true;
        const std::string fresh = dir / "fresh";
        std::string out = stdoutOf([&] { saved = file.save(fresh, c.start, c.length); });
        EXPECT_FALSE(saved);
        EXPECT_TRUE(isOneErrorLineNaming(out, fresh));
        // The range must be checked before the target is opened for writing, since opening would
        // already create this file or empty the existing one below.
        EXPECT_FALSE(exists(fresh));

        saved = true;
        out = stdoutOf([&] { saved = file.save(dir / "existing", c.start, c.length); });
        EXPECT_FALSE(saved);
        EXPECT_TRUE(isOneErrorLineNaming(out, dir / "existing"));
        EXPECT_EQ(readBytes(dir / "existing"), "keep me");
    }
    EXPECT_EQ(held(file), twenty());
}

TEST(WholeFileSave, WithNothingHeldCreatesNothingAndPrintsNothing) {
    TempDir dir;
    writeBytes(dir / "src", "data");
    const std::string target = dir / "target";

    // Three ways to hold nothing: never opened, closed after a successful open, and a first open
    // that failed. Save must treat them alike.
    WholeFile fresh;
    WholeFile closed;
    ASSERT_TRUE(closed.open(dir / "src", 0, 0));
    closed.close();
    WholeFile failed;
    EXPECT_EQ(stdoutOf([&] { EXPECT_FALSE(failed.open(dir / "missing", 0, 0)); }),
              "ERROR: Could not open file '" + (dir / "missing") + "'\n");

    for (WholeFile* file : {&fresh, &closed, &failed}) {
        // The source file is among the paths because it exists and would lose its content if save
        // opened it before noticing that nothing is held. The empty path finds no remembered path
        // to fall back on.
        for (const std::string& path : {target, std::string(), dir / "src"}) {
            SCOPED_TRACE("path \"" + path + "\"");
            bool saved = true;
            EXPECT_EQ(stdoutOf([&] { saved = file->save(path, 0, 0); }), "");
            EXPECT_FALSE(saved);
            EXPECT_FALSE(exists(target));
            EXPECT_EQ(readBytes(dir / "src"), "data");
        }
    }
}

TEST(WholeFileSave, IntoAMissingFolderPrintsTheSaveErrorAndKeepsTheBytes) {
    TempDir dir;
    writeBytes(dir / "src", twenty());
    WholeFile file;
    ASSERT_TRUE(file.open(dir / "src", 0, 0));
    const std::string target = dir / "no such folder/out.bin";
    bool saved = true;
    EXPECT_EQ(stdoutOf([&] { saved = file.save(target, 0, 0); }),
              "ERROR: Could not save file '" + target + "'\n");
    EXPECT_FALSE(saved);
    // Save must not create missing parent folders on its own.
    EXPECT_FALSE(exists(dir / "no such folder"));
    EXPECT_EQ(held(file), twenty());

    // The object is still usable: saving elsewhere works.
    EXPECT_TRUE(file.save(dir / "elsewhere", 2, 3));
    EXPECT_EQ(readBytes(dir / "elsewhere"), "CDE");
}

TEST(WholeFileSave, AFullDeviceIsReportedAsAFailedSave) {
#ifndef __linux__
    GTEST_SKIP() << "/dev/full is a Linux device";
#else
    // This device accepts being opened and then fails writes with "no space left", so the error
    // appears only after the open has succeeded.
    if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    TempDir dir;
    // More than any stream buffer, so the failure shows at a write as well as
    // at the final flush.
    const std::string big(1 << 20, 'z');
    // The five bytes of "small" can sit in a stream buffer until the flush or close, so save must
    // check the stream after that step too and not only after the write.
    for (const std::string& content : {std::string("small"), big}) {
        SCOPED_TRACE(content.size());
        writeBytes(dir / "src", content);
        WholeFile file;
        ASSERT_TRUE(file.open(dir / "src", 0, 0));
        bool saved = true;
        EXPECT_EQ(stdoutOf([&] { saved = file.save("/dev/full", 0, 0); }),
                  "ERROR: Could not save file '/dev/full'\n");
        EXPECT_FALSE(saved);
        EXPECT_EQ(held(file), content);
    }
#endif
}

TEST(WholeFileSave, AnEmptyPathRewritesTheLoadedFile) {
    TempDir dir;
    writeBytes(dir / "ten", ten());
    WholeFile file;
    // Only the first four of the ten bytes are held, so rewriting the file drops the other six
    // from disk.
    ASSERT_TRUE(file.open(dir / "ten", 0, 4));
    bool saved = false;
    EXPECT_EQ(stdoutOf([&] { saved = file.save("", 0, 0); }), "");
    EXPECT_TRUE(saved);
    EXPECT_EQ(readBytes(dir / "ten"), "0123");  // truncated, then the held bytes

    // The range counts within the held bytes "0123", where start 1 and length 2 give "12". The
    // buffer stays whole, so later saves do not shrink with the file on disk.
    EXPECT_TRUE(file.save("", 1, 2));
    EXPECT_EQ(readBytes(dir / "ten"), "12");
    EXPECT_EQ(held(file), "0123");
}

// -------------------------------------------------------------- closing

TEST(WholeFileClose, EmptiesTheObjectAndIsSafeToRepeat) {
    TempDir dir;
    writeBytes(dir / "ten", ten());
    WholeFile file;
    // Closing an object that was never opened must do no harm, just like the second close in a row
    // further down.
    file.close();  // nothing held yet
    ASSERT_TRUE(file.open(dir / "ten", 0, 0));
    file.close();
    EXPECT_EQ(file.data(), nullptr);
    EXPECT_EQ(file.size(), 0u);
    file.close();
    EXPECT_EQ(file.data(), nullptr);
    EXPECT_EQ(file.size(), 0u);

    // The path is forgotten with the bytes: an empty save path goes nowhere.
    EXPECT_EQ(stdoutOf([&] { EXPECT_FALSE(file.save("", 0, 0)); }), "");
    // The file keeps all ten bytes, so the refused save did not even open it for writing.
    EXPECT_EQ(readBytes(dir / "ten"), ten());

    // And the object can be filled again.
    ASSERT_TRUE(file.open(dir / "ten", 2, 3));
    EXPECT_EQ(held(file), "234");
}
