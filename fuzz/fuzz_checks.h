// Properties that the fuzz harnesses check on every input, shared with the
// replay test of the normal suite so that an input that once failed keeps
// being checked with the default compiler.
//
// Each check runs one input end to end, in process, in a fresh scratch folder
// on the real file system (inside a per-process sentinel folder under the
// temporary folder), removes the scratch folder again and returns an empty
// string when every property held, otherwise a description of the first one
// that failed. Console output of the tools is captured, not printed.
//
// The expectations come from a small model of the formats written here, apart
// from the product code: the archive's header and directory are decoded byte
// by byte, the file list is split into tokens, and paths are resolved
// lexically, so a fault in the shared code is not mirrored by the check.
//
// The checks model POSIX path rules ("/" separators, any other byte allowed in
// a name); they are meant for Linux and similar systems.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzchecks {

// The bytes are an archive, unpacked into scratch/out/. Checks that:
// - nothing appears in the sentinel folder but scratch/, nor in scratch/ but
//   the archive (unchanged) and out/, and no file outside out/ that an entry's
//   name points at is created or changed;
// - an archive whose header is unusable is refused (-1, nothing written);
// - otherwise out/FileList.txt holds one line per directory entry, and out/
//   holds exactly the entries that could be written, each with its bytes;
// - the exit status is 0 exactly when no entry was refused or failed, and a 0
//   comes with the console lines "Opened file ..." and "Extracting: ..." only.
std::string checkArchiveInput(const uint8_t* data, std::size_t size);

// The bytes are a file list in scratch/in/, next to the files "a", "b"
// (empty), "c d", "sub/e" and the folder "dir"; they are packed into
// scratch/in/out.pac, so that a list can name the output itself. Checks that:
// - a malformed list gives -1, one error line naming its faulty record, and no
//   output file;
// - otherwise the console lines and the exit status are as expected for each
//   listed path (regular file, missing, folder, the output itself, a name that
//   resolves outside in/, which is refused and never read), and the
//   archive meets the format's invariants: magic, archiveSize equal to the
//   length, reserved 0, dataOffset = 24 + the sum of (name + 21), fileCount,
//   names and carried values in list order, offsets absolute with the data back
//   to back from dataOffset, entries without data at offset 0 and length 0,
//   each entry's bytes equal to its input file.
std::string checkListInput(const uint8_t* data, std::size_t size);

// The bytes describe a set of files (the encoding is described at
// decodeRoundTripInput in fuzz_checks.cpp and made by make_corpus.py); they are
// written with their file list, packed, unpacked and packed again. Checks
// that both packs succeed with the expected console lines, the first archive
// meets the invariants above, the unpacked files and list equal the originals
// (an empty file comes back as an entry without data, so it is not written),
// and the second archive equals the first except that entries made from empty
// files have offset 0.
std::string checkRoundTrip(const uint8_t* data, std::size_t size);

// The bytes are an archive, scratch/archive.pac, listed by arclist in
// process. Checks that arclist changes nothing; that an archive whose header
// is unusable gets arcsplit's lines and status; otherwise that the listing
// starts with the header block and one row per entry as an independent
// decoder reads them, then FOLDER lines, one NOTE or ERROR line per finding and
// the verdict line matching the exit status. Then does the round trip that
// the verdict judges: the empty folder scratch/unpack-7f3a/, every folder the
// FOLDER lines name made in order (each must be a plain relative path that
// can be made just then), arcsplit into it and, when that returns 0, arcmerge
// of it with FileList.txt into scratch/repacked.pac. The outcome is -1 when
// arcsplit fails, 0 when arcmerge returns 0 and the repack equals the
// archive byte for byte, 1 otherwise; arclist's exit status must equal it.
// When arcmerge wrote a repack that differs from the archive, the repack is
// checked the same way as an archive of its own: it is what a writer makes of
// these names and files, where the verdict 0 is the rule rather than the rare
// exception it is among mutated bytes. Archives with a name longer than 1024
// bytes, or one that spells the unpack folder's own name, are skipped.
std::string checkVerdict(const uint8_t* data, std::size_t size);

// Looks up a check by harness name: "archive", "list", "roundtrip" or
// "verdict".
using Check = std::string (*)(const uint8_t*, std::size_t);
Check checkFor(const std::string& harness);

}  // namespace fuzzchecks
