// Opening an archive for reading, shared by every tool that reads one: the
// file stays open and only its first dataOffset bytes (the header and the
// directory) are loaded; the data area is left on disk.
#pragma once

#include <cstdint>
#include <string>

#include "archive_layout.h"
#include "failure.h"
#include "file_load.h"
#include "system_file.h"

struct OpenedArchive {
    SystemFile file;
    uint32_t length = 0;    // the archive's real length
    FileIdentity identity;  // which file it is
    LoadedRange head;       // bytes 0 to dataOffset - 1
    ArchiveHeader header;

    // The directory bytes: from the end of the header up to dataOffset.
    DirectoryCursor directory() const {
        return DirectoryCursor(head.data() + kHeaderSize, header.dataOffset - kHeaderSize);
    }
};

// Opens the archive at `path`, loads its header and directory and checks that
// they can be used. Fails as openForLoad() and LoadedRange::load() do when
// they cannot be loaded, or with invalidArchive once they are in memory when
// the header cannot be used (shorter than 20 bytes, a data offset outside the
// archive, more entries than directory bytes). The failure names the path as
// displayedPath() gives it; reportOpening() (console.h) prints the lines.
Failure openArchive(const std::string& path, OpenedArchive& archive);
