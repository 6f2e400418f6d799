// Opening an archive for reading, shared by every tool that reads one: the
// file stays open and only its first dataOffset bytes (the header and the
// directory) are loaded; the data area is left on disk.
#pragma once

#include <cstdint>
#include <string>

#include "archive_format.h"
#include "binfile.h"
#include "system_file.h"

struct OpenedArchive {
    SystemFile file;
    uint32_t length = 0;    // the archive's real length
    FileIdentity identity;  // which file it is
    binfile head;           // bytes 0 to dataOffset - 1
    ArchiveHeader header;

    // The directory bytes: from the end of the header up to dataOffset.
    DirectoryCursor directory() const {
        return DirectoryCursor(head.data() + kHeaderSize, header.dataOffset - kHeaderSize);
    }
};

// Opens the archive at `path`, loads its header and directory and checks that
// they can be used, printing the tools' lines: "Opened file <path>" once the
// header and directory are in memory; before it, when they cannot be, the load
// error line and "ERROR: Could not open file '<path>'"; after it, for a header
// that cannot be used, "ERROR: Invalid archive '<path>': <reason>" (shorter
// than 20 bytes, a data offset outside the archive, more entries than
// directory bytes). False on any of these failures.
bool openArchive(const std::string& path, OpenedArchive& archive);

// Why an entry with data must not be written below the folder argument
// `outFolder`, or an empty string when it may: the system cannot be given its
// name (see nameable()), its path would lie outside the folder, it is the path of the file list, or its data run past the end of
// the archive.
std::string entryRefusal(const std::string& outFolder, const FileDef& entry,
                         uint32_t archiveLength);
