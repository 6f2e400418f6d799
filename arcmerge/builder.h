#pragma once

#include <string>

// Packs the files of the folder prefix `inFolder` named in the list
// `inFolder + listName` into the archive `outPath`. Prints its progress and
// error lines on standard output. Returns 0 when the archive was written with
// every file that could be found, -1 otherwise.
int buildArchive(const std::string& inFolder, const std::string& listName,
                 const std::string& outPath);

// The whole command: argument check, then buildArchive (the input folder
// taken as folderArgument() takes it).
int arcmergeMain(int argc, const char* const argv[]);
