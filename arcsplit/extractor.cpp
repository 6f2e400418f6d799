#include "extractor.h"

#include <cstdint>
#include <fstream>
#include <iostream>

#include "archive_format.h"
#include "binfile.h"
#include "command_line.h"
#include "paths.h"

namespace {

// The header must describe a directory that lies inside the loaded bytes and
// cannot count more entries than it has bytes; anything else would read past
// the archive or let a tiny file demand billions of entries.
bool checkHeader(const std::string& archivePath, uint32_t archiveLength,
                 const ArchiveHeader& header) {
    std::string reason;
    if (header.dataOffset < kHeaderSize || header.dataOffset > archiveLength) {
        reason = "its data offset " + ToString(header.dataOffset) +
                 " lies outside the range from 20 to the archive length " +
                 ToString(archiveLength);
    } else if (header.fileCount > header.dataOffset - kHeaderSize) {
        reason = "it declares " + ToString(header.fileCount) + " entries in a directory of " +
                 ToString(header.dataOffset - kHeaderSize) + " bytes";
    } else {
        return true;
    }
    std::cout << "ERROR: Invalid archive '" << archivePath << "': " << reason << "\n";
    return false;
}

// Why an entry with data must not be written, or an empty string when it may.
std::string refusalReason(const std::string& outFolder, const FileDef& entry,
                          uint32_t archiveLength) {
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

}  // namespace

int extractArchive(const std::string& archivePath, const std::string& outFolder) {
    binfile archive;
    if (!archive.open(archivePath, 0, 0)) {
        std::cout << "ERROR: Could not open file '" << archivePath << "'\n";
        return -1;
    }
    std::cout << "Opened file " << archivePath << "\n";

    const uint32_t archiveLength = archive.size();
    if (archiveLength < kHeaderSize) {
        std::cout << "ERROR: Invalid archive '" << archivePath << "': it is " << archiveLength
                  << " bytes long, shorter than the 20-byte header\n";
        return -1;
    }
    const ArchiveHeader header = decodeHeader(archive.data());
    if (!checkHeader(archivePath, archiveLength, header)) {
        return -1;
    }

    const std::string listPath = outFolder + kFileListName;
    std::ofstream list(listPath, std::ios::out | std::ios::trunc);
    bool complete = true;
    if (!list.is_open()) {
        std::cout << "ERROR: Could not save file list '" << listPath << "'\n";
        complete = false;
    }

    // Entries are decoded one at a time straight from the loaded bytes, so
    // memory stays at one copy of the archive whatever the entry count.
    DirectoryCursor directory(archive.data() + kHeaderSize, header.dataOffset - kHeaderSize);
    FileDef entry;
    for (uint32_t index = 0; index < header.fileCount; ++index) {
        directory.next(index, entry);
        if (list.is_open()) {
            list << listLine(entry);
        }
        if (!hasData(entry)) {
            continue;
        }
        const std::string entryPath = outFolder + entry.name;
        const std::string refusal = refusalReason(outFolder, entry, archiveLength);
        if (!refusal.empty()) {
            std::cout << "ERROR: Refusing to write '" << entryPath << "': " << refusal << "\n";
            complete = false;
            continue;
        }
        std::cout << "Extracting: " << entry.name << "\n";
        if (!archive.save(entryPath, entry.offset, entry.length)) {
            complete = false;
        }
    }

    if (list.is_open()) {
        list.close();
        if (list.fail()) {
            std::cout << "ERROR: Could not save file list '" << listPath << "'\n";
            complete = false;
        }
    }
    return complete ? 0 : -1;
}

int arcsplitMain(int argc, const char* const argv[]) {
    if (!hasArgumentCount(argc, argv, 2, "<.pac file> <output folder>")) {
        return -1;
    }
    return extractArchive(argv[1], argv[2]);
}
