// What the POSIX and the Windows halves of the file layer share; each half
// is a file of its own (system_file_posix.cpp, system_file_windows.cpp).
#include "system_file.h"

#include <algorithm>
#include <new>
#include <utility>

SystemFile::~SystemFile() { release(); }

SystemFile::SystemFile(SystemFile&& other) noexcept { *this = std::move(other); }

SystemFile& SystemFile::operator=(SystemFile&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = other.handle_;
        other.handle_ = -1;
        created_ = other.created_;
        error_ = other.error_.load();
    }
    return *this;
}

std::string SystemFile::errorText() const { return systemErrorText(error_); }

bool SystemFile::isOpen() const { return handle_ != -1; }

uint64_t SystemFile::readAt(uint64_t position, char* bytes, uint64_t count) {
    return get(&position, bytes, count);
}

uint64_t SystemFile::read(char* bytes, uint64_t count) { return get(nullptr, bytes, count); }

Reservation SystemFile::reserve(uint64_t offset, uint64_t length) {
    if (length == 0) return Reservation::reserved;
    FileStatus before;
    if (!status(before) || before.kind != FileKind::regular) return Reservation::unsupported;
    const Reservation taken = allocate(offset, length);
    if (taken == Reservation::failed) {
        // Some file systems keep what a failed allocation took beyond the
        // file's end until the file is cut: cut it to its own length.
        const int error = error_;
        truncate(before, before.size);
        error_ = error;
        return taken;
    }
    const uint64_t end = offset + length;
    uint64_t free = 0;
    uint64_t block = 0;
    if (taken == Reservation::unsupported && end > before.size && freeRoom(free, block)) {
        // The new blocks, and the blocks that point to them (one for every
        // 256 on a file system of 1 KiB blocks, fewer with larger ones), with
        // a few to spare.
        const uint64_t growth = end - before.size;
        const uint64_t blocks = (growth + block - 1) / block;
        if ((blocks + blocks / 256 + 16) > free / block) {
            error_ = noRoomError();
            return Reservation::failed;
        }
    }
    return taken;
}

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
    if (kernelCopy_) {
        kernelCopy_ = kernelCopy(from, fromPosition, to, toPosition, count, done);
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
