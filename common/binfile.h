// Whole-file byte buffer: loads a file (or a part of it) into one heap buffer
// and writes any slice of it to another file.
#pragma once

#include <cstdint>
#include <string>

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

    // Writes `length` held bytes (all when 0) from index `start` to `path`
    // (the loaded file's own path when empty), creating or truncating it.
    // Returns true when every byte was written and the file closed cleanly;
    // otherwise prints one "ERROR: " line. With nothing held it does nothing
    // and returns false.
    bool save(const std::string& path, uint32_t start, uint32_t length) const;

    // Frees the held bytes and forgets the path.
    void close();

    char* data() { return buffer; }
    uint32_t size() const { return bufferSize; }

private:
    char* buffer = nullptr;
    uint32_t bufferSize = 0;
    std::string path;
};
