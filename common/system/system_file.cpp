// What the POSIX and the Windows halves of the file layer share; each half
// is a file of its own (system_file_posix.cpp, system_file_windows.cpp).
#include "system_file.h"

#include <algorithm>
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

bool SystemFile::isOpen() const { return handle_ != -1; }

uint64_t SystemFile::readAt(uint64_t position, char* bytes, uint64_t count) {
    return get(&position, bytes, count);
}

uint64_t SystemFile::read(char* bytes, uint64_t count) { return get(nullptr, bytes, count); }

bool SystemFile::openReplacingLink(const std::string& path) {
    // Each round either opens the file or removes a link that stood in its
    // way; another process that keeps putting one back ends it.
    for (int round = 0; round < 8; ++round) {
        const LinkRound outcome = replaceLinkRound(path);
        if (outcome != LinkRound::again) return outcome == LinkRound::opened;
    }
    return false;
}

uint64_t SystemFile::get(const uint64_t* position, char* bytes, uint64_t count) {
    uint64_t done = 0;
    error_ = 0;
    while (done < count) {
        const uint64_t at = position != nullptr ? *position + done : 0;
        const int64_t got = readOnce(position != nullptr ? &at : nullptr, bytes + done,
                                     std::min(count - done, kMaxTransfer));
        if (got == kAgain) continue;
        if (got <= 0) break;  // the end of the file, or a failure
        done += static_cast<uint64_t>(got);
    }
    return done;
}

bool SystemFile::put(const uint64_t* position, const char* bytes, uint64_t count) {
    uint64_t done = 0;
    while (done < count) {
        const uint64_t at = position != nullptr ? *position + done : 0;
        const int64_t put = writeOnce(position != nullptr ? &at : nullptr, bytes + done,
                                      std::min(count - done, kMaxTransfer));
        if (put == kAgain) continue;
        if (put == kFailed) return false;
        if (put == 0) {
            error_ = noRoomError();
            return false;
        }
        done += static_cast<uint64_t>(put);
    }
    return true;
}

bool SystemFile::writePartsAt(uint64_t position, const Part* parts, std::size_t count) {
    std::size_t part = 0;
    uint64_t skip = 0;  // bytes of parts[part] already written
    for (;;) {
        while (part < count && skip == parts[part].count) {
            ++part;
            skip = 0;
        }
        if (part == count) return true;
        const int64_t put = writePartsOnce(position, parts + part, count - part, skip);
        if (put == kAgain) continue;
        if (put == kFailed) return false;
        if (put == 0) {
            error_ = noRoomError();
            return false;
        }
        position += static_cast<uint64_t>(put);
        for (uint64_t left = static_cast<uint64_t>(put); left > 0;) {
            const uint64_t inPart = std::min(left, parts[part].count - skip);
            left -= inPart;
            skip += inPart;
            if (skip == parts[part].count && left > 0) {
                ++part;
                skip = 0;
            }
        }
    }
}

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
