/*
 * Converts between archive bytes and 32-bit numbers. The header is read at fixed offsets with no
 * bounds check, while the cursor moves a single position forward through names and numbers, so
 * entries come out only in stored order.
 */
#include "archive_layout.h"

#include <cstring>

uint32_t readNumber(const char* bytes) {
    uint32_t value = 0;
    // Without the cast, a byte from 0x80 up could sign-extend into the higher bytes. Hex 14 01 00
    // 00 gives 0x114, or 276.
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

void appendNumber(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFFu));
    }
}

ArchiveHeader decodeHeader(const char* archive) {
    ArchiveHeader header;
    header.archiveSize = readNumber(archive + 4);
    header.reserved = readNumber(archive + 8);
    header.dataOffset = readNumber(archive + 12);
    header.fileCount = readNumber(archive + 16);
    return header;
}

uint32_t DirectoryCursor::takeNumber(bool& whole) {
    const std::size_t left = static_cast<std::size_t>(end_ - pos_);
    if (left >= 4) {
        const uint32_t value = ::readNumber(pos_);
        pos_ += 4;
        return value;
    }
    pos_ = end_;  // a short tail counts as 0 and is used up
    whole = false;
    return 0;
}

bool DirectoryCursor::next(uint32_t index, FileDef& entry) {
    const void* nul =
        pos_ == end_ ? nullptr : std::memchr(pos_, '\0', static_cast<std::size_t>(end_ - pos_));
    if (nul != nullptr) {
        const char* stop = static_cast<const char*>(nul);
        entry.name.assign(pos_, stop);
        pos_ = stop + 1;
    } else {
        entry.name.clear();  // no NUL left: nothing is consumed
    }
    // Must come before the fallback name is filled in, so that a defaulted entry still returns
    // false.
    bool whole = !entry.name.empty();
    if (entry.name.empty()) {
        entry.name = "DEFAULT" + std::to_string(index);
    }
    // With six bytes left, opaque1 takes four, offset becomes 0 and uses up two, and the rest are
    // 0.
    entry.opaque1 = takeNumber(whole);
    entry.offset = takeNumber(whole);
    entry.length = takeNumber(whole);
    entry.opaque2 = takeNumber(whole);
    entry.opaque3 = takeNumber(whole);
    return whole;
}
