// What the POSIX and the Windows copiers share: the kernel's own copy where
// it serves (ByteCopier::kernelCopy(), in each half of the file layer), the
// buffer for the rest.
#include "byte_copier.h"

#include <algorithm>
#include <new>

namespace {
thread_local std::atomic<uint64_t>* countedOnThisThread = nullptr;
}

ByteCopier::ByteCopier() : moved_(countedOnThisThread) {}

void ByteCopier::countOnThisThreadInto(std::atomic<uint64_t>* moved) { countedOnThisThread = moved; }

CopyResult ByteCopier::copy(SystemFile& from, uint64_t fromPosition, SystemFile& to,
                            uint64_t toPosition, uint64_t count) {
    return run(from, fromPosition, to, &toPosition, count);
}

CopyResult ByteCopier::append(SystemFile& from, uint64_t fromPosition, SystemFile& to,
                              uint64_t count) {
    return run(from, fromPosition, to, nullptr, count);
}

CopyResult ByteCopier::run(SystemFile& from, uint64_t fromPosition, SystemFile& to,
                           const uint64_t* toPosition, uint64_t count) {
    CopyResult result;
    uint64_t& done = result.copied;
    // The kernel stops where it refuses (another file system, a special
    // file), fails, or finds no more bytes (pseudo-files report none either):
    // the buffer takes over from there and tells which side it was, if any.
    if (kernelHasCopy_) {
        kernelHasCopy_ = kernelCopy(from, fromPosition, to, toPosition, count, done);
    }
    if (done < count && !buffer_) {
        buffer_.reset(new (std::nothrow) char[kBufferSize]);
        if (!buffer_) {
            result.status = CopyResult::Status::readFailed;
            result.error = outOfMemoryError();
            return result;
        }
    }
    while (done < count) {
        const uint64_t want = std::min<uint64_t>(count - done, kBufferSize);
        const uint64_t got = from.readAt(fromPosition + done, buffer_.get(), want);
        const bool written = got == 0 ||
                             (toPosition != nullptr ? to.writeAt(*toPosition + done, buffer_.get(), got)
                                                    : to.append(buffer_.get(), got));
        if (!written) {
            result.status = CopyResult::Status::writeFailed;
            result.error = to.error();
            return result;
        }
        done += got;
        addMoved(got);
        if (got < want) {
            result.status = from.error() != 0 ? CopyResult::Status::readFailed
                                              : CopyResult::Status::sourceEnded;
            result.error = from.error();
            return result;
        }
    }
    return result;
}
