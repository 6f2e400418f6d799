// What went wrong in common/, as a value. The shared code prints nothing;
// each tool turns a failure into its console line with report() (console.h),
// so the text of every line is written in one place.
#pragma once

#include <cstdint>
#include <string>

struct Failure {
    enum class What {
        none,            // nothing went wrong
        notOpened,       // the file could not be opened
        folder,          // it is a folder, not a file
        sizeUnknown,     // its size could not be determined
        tooLong,         // it is `size` bytes long, 4 GiB or more
        noMemory,        // `size` bytes could not be held in memory
        shortRead,       // a read delivered `got` of `size` bytes
        invalidArchive,  // its header cannot be used; `detail` says why
        folderNotMade,   // the folder could not be made; `code` 0: a non-folder is there
    };

    What what = What::none;
    int code = 0;      // the system's reason, or 0
    std::string path;  // the path as the line names it
    uint64_t size = 0;
    uint64_t got = 0;
    std::string detail;

    bool failed() const { return what != What::none; }
};

// A read of `path` that delivered `got` of `wanted` bytes; `error` is the
// system's reason when a read failed, or 0 when the file ended early.
inline Failure shortRead(const std::string& path, uint64_t got, uint64_t wanted, int error) {
    Failure failure;
    failure.what = Failure::What::shortRead;
    failure.code = error;
    failure.path = path;
    failure.size = wanted;
    failure.got = got;
    return failure;
}
