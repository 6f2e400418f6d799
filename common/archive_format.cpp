/*
 * Converts archive numbers between 32-bit values and four bytes, least significant first, and uses
 * them to decode the header and the directory entries; listLine turns an entry into a line of
 * text. Reading goes from numberAt through byteStringToInt to setByte, writing from appendNumber
 * through IntToByteString. DirectoryCursor keeps its position between calls, so entries come out
 * in stored order only.
 */
#include "archive_format.h"

#include <charconv>
#include <cstring>

// ORs the byte in, so that part of `value` must still be zero; a position outside 0 to 3 changes
// nothing.
void setByte(uint32_t& value, int32_t pos, uint8_t byte) {
    if (pos < 0 || pos > 3) {
        return;
    }
    value |= static_cast<uint32_t>(byte) << (8 * pos);
}

// Bytes 01 02 00 00 give 1 + 2 * 256 = 513. Any size other than four gives 0, which looks the same
// as a stored zero.
uint32_t byteStringToInt(const std::string& bytes) {
    if (bytes.size() != 4) {
        return 0;
    }
    uint32_t value = 0;
    for (int32_t i = 0; i < 4; ++i) {
        setByte(value, i, static_cast<uint8_t>(bytes[static_cast<std::size_t>(i)]));
    }
    return value;
}

std::string IntToByteString(int32_t value) {
    const uint32_t bits = static_cast<uint32_t>(value);
    std::string out;
    for (int shift = 0; shift < 32; shift += 8) {
        out += std::string(1, static_cast<char>((bits >> shift) & 0xFFu));
    }
    return out;
}

void charReplace(std::string& text, char from, char to) {
    for (char& c : text) {
        if (c == from) {
            c = to;
        }
    }
}

void appendNumber(std::string& out, uint32_t value) {
    out += IntToByteString(static_cast<int32_t>(value));
}

namespace {
uint32_t numberAt(const char* p) { return byteStringToInt(std::string(p, 4)); }
}  // namespace

ArchiveHeader decodeHeader(const char* archive) {
    ArchiveHeader header;
    header.archiveSize = numberAt(archive + 4);
    header.reserved = numberAt(archive + 8);
    header.dataOffset = numberAt(archive + 12);
    header.fileCount = numberAt(archive + 16);
    return header;
}

uint32_t DirectoryCursor::readNumber(bool& whole) {
    const std::size_t left = static_cast<std::size_t>(end_ - pos_);
    if (left >= 4) {
        const uint32_t value = numberAt(pos_);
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
    // Starts from the name and can only be cleared by readNumber, so a single short number marks
    // the entry as not whole.
    bool whole = !entry.name.empty();
    if (entry.name.empty()) {
        entry.name = "DEFAULT" + ToString(index);
    }
    entry.opaque1 = readNumber(whole);
    entry.offset = readNumber(whole);
    entry.length = readNumber(whole);
    entry.opaque2 = readNumber(whole);
    entry.opaque3 = readNumber(whole);
    return whole;
}

std::string listLine(const FileDef& entry) {
    std::string name = entry.name;
    charReplace(name, ' ', '~');
    std::string line;
    // Three numbers take at most 3 * (1 + 10) bytes and the newline one more, 34 in all, so 36 is
    // enough.
    line.reserve(name.size() + 36);
    line += name;
    for (uint32_t value : {entry.opaque1, entry.opaque2, entry.opaque3}) {
        char digits[10];
        const auto result = std::to_chars(digits, digits + sizeof digits, value);
        line += ' ';
        line.append(digits, result.ptr);
    }
    line += '\n';
    return line;
}
