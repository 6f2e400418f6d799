// Loading files into memory: opening a file that is to be loaded (it must be
// a file of a known length below 4 GiB), and holding a range of an open file.
#pragma once

#include <cstdint>
#include <string>

#include "failure.h"
#include "system_file.h"

// Opens `path` for a load and measures it: its length must be known and
// below 4 GiB; `identity` tells which file it is. Fails with notOpened,
// folder, sizeUnknown or tooLong, naming `named` when it is given: the path
// as the console shows the user's arguments (see displayedPath()), where
// `path` is the one opened (with "." and ".." resolved). Every tool opens its
// inputs this way, so the same file gets the same line.
Failure openForLoad(const std::string& path, SystemFile& file, uint32_t& length,
                    FileIdentity& identity, const std::string& named = std::string());

// A range of an open file held in one heap buffer.
class LoadedRange {
public:
    LoadedRange() = default;
    ~LoadedRange() { release(); }
    LoadedRange(const LoadedRange&) = delete;
    LoadedRange& operator=(const LoadedRange&) = delete;

    // Loads `count` bytes at position `start` of `file` (`path` names it in
    // the failure), replacing what was held. Fails with noMemory or
    // shortRead and leaves what was held as it was.
    Failure load(SystemFile& file, const std::string& path, uint64_t start, uint32_t count);

    // Frees the held bytes.
    void release();

    char* data() { return buffer_; }
    const char* data() const { return buffer_; }
    uint32_t size() const { return size_; }

private:
    char* buffer_ = nullptr;
    uint32_t size_ = 0;
};
