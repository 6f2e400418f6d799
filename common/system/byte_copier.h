// Copying byte ranges from one open file to another without passing through
// a whole-file buffer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "system_file.h"

// How a copy ended. `copied` bytes reached the target in every case.
struct CopyResult {
    enum class Status { complete, sourceEnded, readFailed, writeFailed };
    Status status = Status::complete;
    uint64_t copied = 0;
    int error = 0;  // the system's code for readFailed and writeFailed

    bool ok() const { return status == Status::complete; }
};

// Copies byte ranges between open files. On Linux the kernel moves the bytes
// (copy_file_range), to any position (an entry's place in an archive being
// built rarely starts a page: the kernel's copy there still moves each byte
// once, where a read and write loop moves it twice, and ran about 1.5 times
// as fast as that loop on tmpfs and ext4 here). Every range where the kernel
// refuses (another file system, a special file, no support) goes through
// one buffer, allocated on first use and kept for later copies; it is small
// enough to stay in the processor's cache between the read and the write.
// The Windows build always uses the buffer. A source that ends early or
// fails is reported, never padded.
class ByteCopier {
public:
    // Counts as countOnThisThreadInto() last said on this thread.
    ByteCopier();
    ByteCopier(const ByteCopier&) = delete;
    ByteCopier& operator=(const ByteCopier&) = delete;

    // Copies `count` bytes from `from` at `fromPosition` to `to` at
    // `toPosition`. The two may be the same file when the ranges do not
    // overlap.
    CopyResult copy(SystemFile& from, uint64_t fromPosition, SystemFile& to,
                    uint64_t toPosition, uint64_t count);
    // The same, written at the target's current position as append() does,
    // for a target that is written front to back (a pipe or device too).
    CopyResult append(SystemFile& from, uint64_t fromPosition, SystemFile& to, uint64_t count);

    // Adds the bytes of every copy to `*moved` as they reach the target, a
    // chunk at a time, for a status line (status_line.h); the kernel then
    // moves at most kCountedChunk bytes a call, so that the count moves
    // inside a large copy. Null, as at first: nothing is counted.
    void countInto(std::atomic<uint64_t>* moved) { moved_ = moved; }
    // Every copier made on the calling thread from now on counts into
    // `*moved` (null: nothing is counted, as at first), so that a copy
    // that a part of the run makes with a copier of its own (a replacement
    // copying the new file over the old one) shows on the status line too.
    static void countOnThisThreadInto(std::atomic<uint64_t>* moved);
    // Counts `bytes` that reached a target another way (from memory).
    void addMoved(uint64_t bytes) {
        if (moved_ != nullptr) moved_->fetch_add(bytes, std::memory_order_relaxed);
    }

    static constexpr std::size_t kBufferSize = 256u << 10;
    static constexpr uint64_t kCountedChunk = 16u << 20;

private:
    // `toPosition` null: at the target's current position.
    // The kernel's own copy, where the platform has one: moves what it can
    // of the `count` bytes and adds them to `done`; false once the kernel
    // has no such call at all.
    bool kernelCopy(SystemFile& from, uint64_t fromPosition, SystemFile& to,
                    const uint64_t* toPosition, uint64_t count, uint64_t& done);
    CopyResult run(SystemFile& from, uint64_t fromPosition, SystemFile& to,
                   const uint64_t* toPosition, uint64_t count);

    std::unique_ptr<char[]> buffer_;
    bool kernelHasCopy_ = true;  // false once the kernel said it has no such call
    std::atomic<uint64_t>* moved_ = nullptr;
};
