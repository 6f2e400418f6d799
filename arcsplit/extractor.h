#pragma once

#include <string>

// Unpacks the archive at `archivePath` into the folder prefix `outFolder`:
// writes "FileList.txt" and one file per entry that has data. Prints its
// progress and error lines on standard output. Returns 0 when everything was
// written, -1 otherwise.
int extractArchive(const std::string& archivePath, const std::string& outFolder);

// The whole command: argument check, then extractArchive (the output folder
// taken as folderArgument() takes it).
int arcsplitMain(int argc, const char* const argv[]);
