// The archive's layout and its codec: the header, the directory and the
// numbers in them, as every tool reads and arcmerge writes them.
//
// An archive (".pac") is laid out as
//   0   "PACK"          magic (never checked by the reader)
//   4   archiveSize     total length of the archive
//   8   reserved        0
//   12  dataOffset      position of the first data byte
//   16  fileCount       number of directory entries
//   20  directory       fileCount entries: name, NUL, opaque1, offset,
//                       length, opaque2, opaque3
//   dataOffset-4        end marker, four zero bytes
//   dataOffset          the entries' data, back to back
// Every number is an unsigned 32-bit value, least significant byte first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One directory entry. offset and length locate the entry's data in the
// archive; the three opaque values are carried through unchanged.
struct FileDef {
    std::string name;
    uint32_t opaque1 = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t opaque2 = 0;
    uint32_t opaque3 = 0;
};

constexpr uint32_t kHeaderSize = 20;      // magic and four numbers
constexpr uint32_t kEndMarkerSize = 4;    // four zero bytes after the directory
constexpr uint32_t kEntryFixedSize = 21;  // NUL plus five numbers
constexpr char kMagic[] = "PACK";

// Decodes the four bytes at `bytes`, least significant first.
uint32_t readNumber(const char* bytes);

// Appends the four-byte encoding of an unsigned value to `out`.
void appendNumber(std::string& out, uint32_t value);

// The 20-byte header.
struct ArchiveHeader {
    uint32_t archiveSize = 0;
    uint32_t reserved = 0;
    uint32_t dataOffset = 0;
    uint32_t fileCount = 0;
};

// Decodes bytes 4..19 of `archive`, which must hold at least kHeaderSize bytes.
ArchiveHeader decodeHeader(const char* archive);

// Header, directory and end marker of an archive whose entries carry their
// final offsets and lengths.
template <typename Entries>
std::string encodeDirectory(const ArchiveHeader& header, const Entries& entries) {
    std::string out;
    out.reserve(header.dataOffset);
    out.append(kMagic, 4);
    appendNumber(out, header.archiveSize);
    appendNumber(out, header.reserved);
    appendNumber(out, header.dataOffset);
    appendNumber(out, header.fileCount);
    for (const FileDef& entry : entries) {
        out += entry.name;
        out.push_back('\0');
        appendNumber(out, entry.opaque1);
        appendNumber(out, entry.offset);
        appendNumber(out, entry.length);
        appendNumber(out, entry.opaque2);
        appendNumber(out, entry.opaque3);
    }
    appendNumber(out, 0);  // end marker
    return out;
}

// Walks the directory bytes of a loaded archive front to back, one entry per
// call, the way the extractor reads them: a name runs up to the first NUL
// (an empty or missing name becomes "DEFAULT<index>"), and each of the five
// numbers takes four bytes, or 0 when fewer remain (a short tail is consumed).
class DirectoryCursor {
public:
    DirectoryCursor(const char* begin, std::size_t size) : pos_(begin), end_(begin + size) {}

    // Decodes the entry at `index` into `entry`. True when it was whole: a
    // name of at least one byte ended by a NUL, then five full numbers.
    bool next(uint32_t index, FileDef& entry);

    // Directory bytes not consumed yet.
    std::size_t remaining() const { return static_cast<std::size_t>(end_ - pos_); }

private:
    uint32_t takeNumber(bool& whole);

    const char* pos_;
    const char* end_;
};

// A directory entry has data to extract only when both values are non-zero.
inline bool hasData(const FileDef& entry) { return entry.offset != 0 && entry.length != 0; }
