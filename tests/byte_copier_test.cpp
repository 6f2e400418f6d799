// Unit tests of ByteCopier on real files: where copied bytes land, what a
// copy reports when its source runs short, and the buffered copy the
// kernel's copy call falls back to (a pipe).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "byte_copier.h"
#include "system_file.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

constexpr uint64_t kMiB = 1u << 20;


const char* statusName(CopyResult::Status status) {
    switch (status) {
        case CopyResult::Status::complete: return "complete";
        case CopyResult::Status::sourceEnded: return "sourceEnded";
        case CopyResult::Status::readFailed: return "readFailed";
        case CopyResult::Status::writeFailed: return "writeFailed";
    }
    return "?";
}

// A byte range copied from one file into another that already holds bytes:
// the range lands at its position, the bytes around it stay, a gap before it
// reads as zeros, and one copier serves several copies in a row.
TEST(ByteCopierCopy, PutsTheRangeAtItsPositionAndNothingElse) {
    struct Case {
        const char* name;
        uint64_t from, to, count;
        std::size_t targetSize;  // bytes the target holds before the copy
    };
    const std::vector<Case> cases = {
        {"inside the target", 1000, 5000, 6 * kMiB + 3, 8 * kMiB},
        {"past the target's end", 3, 2 * kMiB, 9 * kMiB + 1, 100},
        {"nothing", 10, 10, 0, 100},
        {"the whole source", 0, 0, 10 * kMiB, 0},
    };
    TempDir dir;
    const std::string source = patternBytes(10 * kMiB, 1);
    writeBytes(dir / "source", source);
    ByteCopier copier;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string old = patternBytes(c.targetSize, 2);
        writeBytes(dir / "target", old);
        SystemFile from;
        SystemFile to;
        ASSERT_TRUE(from.openForReading(dir / "source"));
        ASSERT_TRUE(to.openForWriting(dir / "target"));
        const CopyResult result = copier.copy(from, c.from, to, c.to, c.count);
        EXPECT_STREQ(statusName(result.status), "complete");
        EXPECT_EQ(result.copied, c.count);
        ASSERT_TRUE(to.close());

        std::string expected = old;
        if (expected.size() < c.to + c.count) expected.resize(c.to + c.count, '\0');
        expected.replace(c.to, c.count, source, c.from, c.count);
        const std::string actual = readBytes(dir / "target");
        EXPECT_EQ(actual.size(), expected.size());
        EXPECT_TRUE(actual == expected) << "target differs";
    }
}

// The output listed as an input: one file read through one handle and written
// through another, the two ranges apart.
TEST(ByteCopierCopy, WithinOneFileBetweenRangesThatDoNotOverlap) {
    TempDir dir;
    const std::string original = patternBytes(3 * kMiB + 17, 3);
    writeBytes(dir / "file", original);
    SystemFile reader;
    SystemFile writer;
    ASSERT_TRUE(reader.openForReading(dir / "file"));
    ASSERT_TRUE(writer.openForWriting(dir / "file"));
    ByteCopier copier;
    // Forwards, past the end (the file grows), then backwards.
    const CopyResult grow = copier.copy(reader, 100, writer, original.size(), 2 * kMiB);
    const CopyResult back = copier.copy(reader, 2 * kMiB + 5, writer, 7, kMiB);
    EXPECT_TRUE(grow.ok());
    EXPECT_TRUE(back.ok());
    ASSERT_TRUE(writer.close());

    std::string expected = original + original.substr(100, 2 * kMiB);
    expected.replace(7, kMiB, original, 2 * kMiB + 5, kMiB);
    const std::string actual = readBytes(dir / "file");
    EXPECT_EQ(actual.size(), expected.size());
    EXPECT_TRUE(actual == expected) << "file differs";
}

// A source that holds fewer bytes than asked for: the bytes it has are copied,
// counted exactly, and nothing is made up for the rest.
TEST(ByteCopierCopy, SourceShorterThanAskedEndsWithTheExactCount) {
    struct Case {
        uint64_t sourceSize, from, count;
    };
    const std::vector<Case> cases = {
        {5 * kMiB + 3, 1000, 6 * kMiB},  // several calls, then the end
        {100, 40, 61},                   // one byte short
        {100, 100, 10},                  // starts at the end
        {100, 500, 10},                  // starts past the end
        {0, 0, 1},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE("source of " + std::to_string(c.sourceSize) + ", " +
                     std::to_string(c.count) + " bytes from " + std::to_string(c.from));
        const std::string source = patternBytes(c.sourceSize, 4);
        writeBytes(dir / "source", source);
        fs::remove(dir / "target");
        SystemFile from;
        SystemFile to;
        ASSERT_TRUE(from.openForReading(dir / "source"));
        ASSERT_TRUE(to.openForWriting(dir / "target"));
        ByteCopier copier;
        const CopyResult result = copier.copy(from, c.from, to, 0, c.count);
        const uint64_t available = c.from < c.sourceSize ? c.sourceSize - c.from : 0;
        EXPECT_STREQ(statusName(result.status), "sourceEnded");
        EXPECT_EQ(result.copied, available);
        EXPECT_EQ(result.error, 0);
        ASSERT_TRUE(to.close());
        EXPECT_TRUE(readBytes(dir / "target") ==
                    (available > 0 ? source.substr(c.from, available) : std::string()));
    }
}

// Appends continue where the file's position stands, whoever moved it last.
TEST(ByteCopierAppend, ConsecutiveAppendsFollowOneAnother) {
    TempDir dir;
    const std::string source = patternBytes(5 * kMiB, 5);
    writeBytes(dir / "source", source);
    SystemFile from;
    SystemFile to;
    ASSERT_TRUE(from.openForReading(dir / "source"));
    ASSERT_TRUE(to.openForWriting(dir / "target"));
    ByteCopier copier;
    EXPECT_TRUE(copier.append(from, 3, to, 4 * kMiB + 1).ok());
    EXPECT_TRUE(to.append("--", 2));
    EXPECT_TRUE(copier.append(from, 0, to, 10).ok());
    ASSERT_TRUE(to.close());
    EXPECT_TRUE(readBytes(dir / "target") ==
                source.substr(3, 4 * kMiB + 1) + "--" + source.substr(0, 10));
}

#ifndef _WIN32
// The kernel will not copy into a pipe: the buffered copy must deliver every
// byte, in order, through more than one round of its buffer.
TEST(ByteCopierAppend, IntoAFifoEveryByteArrivesInOrder) {
    TempDir dir;
    const std::string source = patternBytes(ByteCopier::kBufferSize * 2 + 12345, 6);
    writeBytes(dir / "source", source);
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reading end first, without waiting for a writer, then blocking.
    const int readEnd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readEnd, 0);
    ASSERT_EQ(fcntl(readEnd, F_SETFL, 0), 0);
    // The writing end is open before the reader starts: a read before it
    // would find no writer and end at once.
    SystemFile from;
    SystemFile to;
    const bool opened = from.openForReading(dir / "source") && to.openForWriting(fifo);
    std::string received;
    std::thread drain([&] {
        char chunk[65536];
        for (;;) {
            const ssize_t got = ::read(readEnd, chunk, sizeof chunk);
            if (got > 0) {
                received.append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                break;
            }
        }
    });
    CopyResult result;
    if (opened) {
        ByteCopier copier;
        result = copier.append(from, 7, to, source.size() - 7);
    }
    EXPECT_TRUE(to.close());
    drain.join();
    ::close(readEnd);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(to.created());
    EXPECT_STREQ(statusName(result.status), "complete");
    EXPECT_EQ(result.copied, source.size() - 7);
    EXPECT_EQ(received.size(), source.size() - 7);
    EXPECT_TRUE(received == source.substr(7)) << "the bytes through the FIFO differ";
}
#endif

}  // namespace
