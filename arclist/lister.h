#pragma once

#include <string>

// The folder argument that the listing assumes arcsplit and arcmerge to be
// given when none is named: paths are judged by their length with it.
constexpr char kAssumedFolder[] = "out/";

// Lists the archive at `archivePath` (header, one row per entry, the folders
// that must exist before it is unpacked) and tells whether unpacking it into
// an empty folder and repacking that folder gives it back byte for byte.
// Prints everything on standard output. Returns 0 when it does, 1 when every
// entry unpacks but the repack would differ, -1 when the archive is refused
// or some entry would not be unpacked. `folderArg` is the folder argument
// that arcsplit and arcmerge are to be given: a name whose path below it is
// too long for the system is judged as the tools meet it.
int listArchive(const std::string& archivePath, const std::string& folderArg = kAssumedFolder);

// The whole command: argument check, then listArchive (the folder argument
// taken as folderArgument() takes it).
int arclistMain(int argc, const char* const argv[]);
