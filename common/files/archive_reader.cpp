#include "archive_reader.h"

#include <algorithm>

#include "path_text.h"

namespace {

// Why the header cannot be used, or an empty string when it can: it must
// describe a directory that lies inside the archive and cannot count more
// entries than it has bytes; anything else would read past the archive or let
// a tiny file demand billions of entries. `head` holds at least the header's
// bytes, or the whole archive when it is shorter.
std::string headerFault(uint32_t archiveLength, const LoadedRange& head) {
    if (archiveLength < kHeaderSize) {
        return "it is " + std::to_string(archiveLength) + " bytes long, shorter than the 20-byte header";
    }
    const ArchiveHeader header = decodeHeader(head.data());
    if (header.dataOffset < kHeaderSize || header.dataOffset > archiveLength) {
        return "its data offset " + std::to_string(header.dataOffset) +
               " lies outside the range from 20 to the archive length " +
               std::to_string(archiveLength);
    }
    if (header.fileCount > header.dataOffset - kHeaderSize) {
        return "it declares " + std::to_string(header.fileCount) + " entries in a directory of " +
               std::to_string(header.dataOffset - kHeaderSize) + " bytes";
    }
    return std::string();
}

// The reason a header cannot be used, as a user can act on it: a file that
// does not begin with the magic is most likely no archive at all, which is
// said first; the first four bytes are not checked otherwise.
std::string faultWithMagic(const std::string& fault, uint32_t archiveLength,
                           const LoadedRange& head) {
    // A file shorter than the magic is judged by the bytes it has.
    const std::size_t length = std::min<std::size_t>(archiveLength, 4);
    if (length == 0 || std::string(head.data(), length) == std::string(kMagic, length)) {
        return fault;
    }
    return "it does not begin with 'PACK', so it is most likely not an archive (" + fault + ")";
}

// Loads the header and, when it is sound, the directory after it.
Failure loadHead(OpenedArchive& archive, const std::string& path) {
    Failure failure =
        archive.head.load(archive.file, path, 0, std::min(archive.length, kHeaderSize));
    if (failure.failed() || !headerFault(archive.length, archive.head).empty()) return failure;
    return archive.head.load(archive.file, path, 0, decodeHeader(archive.head.data()).dataOffset);
}

}  // namespace

Failure openArchive(const std::string& path, OpenedArchive& archive) {
    const std::string named = displayedPath(path);
    Failure failure = openForLoad(path, archive.file, archive.length, archive.identity, named);
    if (!failure.failed()) failure = loadHead(archive, named);
    if (failure.failed()) return failure;
    failure.detail = headerFault(archive.length, archive.head);
    if (!failure.detail.empty()) {
        failure.detail = faultWithMagic(failure.detail, archive.length, archive.head);
        failure.what = Failure::What::invalidArchive;
        failure.path = named;
        return failure;
    }
    archive.header = decodeHeader(archive.head.data());
    return failure;
}
