#pragma once

#include <string>

// Unpacks the archive at `archivePath` into the folder prefix `outFolder`:
// writes "FileList.txt" and one file per entry that has data; with
// `makeFolders`, makes the folders that the entries' files need below it
// first (see FolderMaker). Prints its progress and error lines on standard
// output. Returns 0 when everything was written, -1 otherwise.
int extractArchive(const std::string& archivePath, const std::string& outFolder,
                   bool makeFolders = false);

// The whole command: options and argument check (the output folder taken
// as folderArgument() takes it), then extractArchive.
int arcsplitMain(int argc, const char* const argv[]);
