// Which names of entries the tools take: the file of an entry that an
// unpack may write below the output folder, and the file of a listed name
// that a pack may read below the input folder. Both are decided from the
// text alone, by the name model (paths.h).
#pragma once

#include <cstdint>
#include <string>

#include "archive_layout.h"

// The name of the file list in its folder.
constexpr char kFileListName[] = "FileList.txt";

// Why an entry with data must not be written below the folder argument
// `outFolder`, or an empty string when it may: the system cannot be given its
// name (see nameable()), its path would lie outside the folder, it is the path of
// the file list, or its data run past the end of the archive.
std::string entryRefusal(const std::string& outFolder, const FileDef& entry,
                         uint32_t archiveLength);

// Why the file of `name` must not be read below the folder argument
// `inFolder`, or nullptr when it may: the system cannot be given the name
// (kUnnameable), or its path would lie outside the folder. A name from a
// list, written from an archive someone else made, must not pull in a file
// from outside the folder being packed.
const char* readRefusal(const std::string& inFolder, const std::string& name);
