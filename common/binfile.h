// Whole-file byte buffer: loads a file (or a part of it) into one heap buffer
// and writes any slice of it to another file.
#pragma once

#include <cstdint>
#include <string>

#include "system_file.h"

// Opens `path` for a whole-file load and measures it: its length must be
// known and below 4 GiB; `identity` tells which file it is. On failure prints
// one "ERROR: " line naming the path ("Could not open file", or "Could not
// load file" with the reason: a folder, a size that cannot be determined,
// 4 GiB or more) and returns false. Every tool opens its inputs this way, so
// the same file gets the same line. The lines name `named` instead when it
// is given: the path as the console shows the user's arguments (see
// displayedPath()), where `path` is the one opened (with "." and ".."
// resolved). Every other path given here for a line is in the console's
// bytes too.
bool openForLoad(const std::string& path, SystemFile& file, uint32_t& length,
                 FileIdentity& identity, const std::string& named = std::string());

// The line for a read of `path` that delivered `got` of `wanted` bytes, with
// the system's reason when a read failed (`error` not 0).
void reportShortRead(const std::string& path, uint64_t got, uint64_t wanted, int error);

class binfile {
public:
    binfile() = default;
    ~binfile();

    binfile(const binfile&) = delete;
    binfile& operator=(const binfile&) = delete;

    // Loads `length` bytes (the whole file when 0) read from position `start`,
    // replacing what was held. On failure prints one "ERROR: " line naming the
    // path, returns false and leaves the object as it was.
    bool open(const std::string& path, uint32_t start, uint32_t length);

    // Loads `count` bytes at position `start` of a file that is already open
    // (`path` names it in messages), as open() does once it has measured.
    bool load(SystemFile& file, const std::string& path, uint64_t start, uint32_t count);

    // Writes `length` held bytes (all when 0) from index `start` to `path`
    // (the loaded file's own path when empty), creating or truncating it.
    // Returns true when every byte was written and the file closed cleanly;
    // otherwise prints one "ERROR: " line. With nothing held it does nothing
    // and returns false.
    bool save(const std::string& path, uint32_t start, uint32_t length) const;

    // Frees the held bytes and forgets the path.
    void close();

    char* data() { return buffer; }
    const char* data() const { return buffer; }
    uint32_t size() const { return bufferSize; }

private:
    char* buffer = nullptr;
    uint32_t bufferSize = 0;
    std::string path;
};
