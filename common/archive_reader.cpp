#include "archive_reader.h"

#include <algorithm>

#include "console.h"
#include "paths.h"

namespace {

// Why the header cannot be used, or an empty string when it can: it must
// describe a directory that lies inside the archive and cannot count more
// entries than it has bytes; anything else would read past the archive or let
// a tiny file demand billions of entries. `head` holds at least the header's
// bytes, or the whole archive when it is shorter.
std::string headerFault(uint32_t archiveLength, const binfile& head) {
    if (archiveLength < kHeaderSize) {
        return "it is " + ToString(archiveLength) + " bytes long, shorter than the 20-byte header";
    }
    const ArchiveHeader header = decodeHeader(head.data());
    if (header.dataOffset < kHeaderSize || header.dataOffset > archiveLength) {
        return "its data offset " + ToString(header.dataOffset) +
               " lies outside the range from 20 to the archive length " +
               ToString(archiveLength);
    }
    if (header.fileCount > header.dataOffset - kHeaderSize) {
        return "it declares " + ToString(header.fileCount) + " entries in a directory of " +
               ToString(header.dataOffset - kHeaderSize) + " bytes";
    }
    return std::string();
}

// Loads the header and, when it is sound, the directory after it.
bool loadHead(OpenedArchive& archive, const std::string& path) {
    if (!archive.head.load(archive.file, path, 0, std::min(archive.length, kHeaderSize))) {
        return false;
    }
    if (!headerFault(archive.length, archive.head).empty()) return true;
    return archive.head.load(archive.file, path, 0,
                             decodeHeader(archive.head.data()).dataOffset);
}

}  // namespace

bool openArchive(const std::string& path, OpenedArchive& archive) {
    const std::string named = displayedPath(path);
    if (!openForLoad(path, archive.file, archive.length, archive.identity, named) ||
        !loadHead(archive, named)) {
        console() << "ERROR: Could not open file '" << shown(named) << "'\n";
        return false;
    }
    console() << "Opened file " << shown(named) << "\n";
    const std::string fault = headerFault(archive.length, archive.head);
    if (!fault.empty()) {
        console() << "ERROR: Invalid archive '" << shown(named) << "': " << fault << "\n";
        return false;
    }
    archive.header = decodeHeader(archive.head.data());
    return true;
}

std::string entryRefusal(const std::string& outFolder, const FileDef& entry,
                         uint32_t archiveLength) {
    if (!nameable(entry.name)) return kUnnameable;
    if (!staysInFolder(outFolder, entry.name)) {
        return "it lies outside the output folder";
    }
    if (sameLexicalPath(outFolder, entry.name, kFileListName)) {
        return "it is the path of the file list";
    }
    if (static_cast<uint64_t>(entry.offset) + entry.length > archiveLength) {
        return "its data (offset " + ToString(entry.offset) + ", length " +
               ToString(entry.length) + ") run past the end of the archive (length " +
               ToString(archiveLength) + ")";
    }
    return std::string();
}
