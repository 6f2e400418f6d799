// A whole file (or a part of it) held in memory, for tests that write a file
// from bytes held, or compare what a file holds: opened and saved by path.
#pragma once

#include <cstdint>
#include <string>

#include "file_load.h"

class WholeFile {
public:
    // Loads `length` bytes (the whole file when 0) read from position `start`,
    // replacing what was held. On failure prints one "ERROR: " line naming the
    // path, returns false and leaves the object as it was.
    bool open(const std::string& path, uint32_t start, uint32_t length);

    // Writes `length` held bytes (all when 0) from index `start` to `path`
    // (the loaded file's own path when empty), creating or truncating it.
    // Returns true when every byte was written and the file closed cleanly;
    // otherwise prints one "ERROR: " line. With nothing held it does nothing
    // and returns false.
    bool save(const std::string& path, uint32_t start, uint32_t length) const;

    // Frees the held bytes and forgets the path.
    void close();

    char* data() { return bytes_.data(); }
    const char* data() const { return bytes_.data(); }
    uint32_t size() const { return bytes_.size(); }

private:
    LoadedRange bytes_;
    std::string path_;
};
