#pragma once

#include <string>

// Lists the archive at `archivePath` (header, one row per entry, the folders
// that must exist before it is unpacked) and tells whether unpacking it into
// an empty folder and repacking that folder gives it back byte for byte.
// Prints everything on standard output. Returns 0 when it does, 1 when every
// entry unpacks but the repack would differ, -1 when the archive is refused
// or some entry would not be unpacked.
int listArchive(const std::string& archivePath);

// The whole command: argument check, then listArchive.
int arclistMain(int argc, const char* const argv[]);
