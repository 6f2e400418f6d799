/*
 * Moves a byte range between a file and memory: open() fills the held bytes and remembers the
 * path, which save() falls back on when its target is empty. Both check the range before the held
 * bytes or the target change.
 */
#include "whole_file.h"

#include <cstdint>

#include "console.h"

bool WholeFile::open(const std::string& filePath, uint32_t start, uint32_t length) {
    SystemFile file;
    uint32_t fileLength = 0;
    FileIdentity identity;
    const Failure unopened = openForLoad(filePath, file, fileLength, identity);
    report(unopened);
    if (unopened.failed()) return false;
    if (length > fileLength) {
        console() << "ERROR: Requested real length " << length
                  << " would be beyond the end of the file. (file length is " << fileLength
                  << ")\n";
        return false;
    }
    const uint32_t count = length != 0 ? length : fileLength;
    // Added in 64 bits, since start 0xFFFFFFFF plus 2 bytes would wrap to 1 and pass. Length 0
    // means the full file length, so start 4 in a 10-byte file asks for 14 and is refused.
    if (static_cast<uint64_t>(start) + count > fileLength) {
        console() << "ERROR: Could not load file '" << shown(filePath) << "': the requested "
                  << count << " bytes from position " << start
                  << " would be beyond the end of the file (file length is " << fileLength
                  << ")\n";
        return false;
    }
    const Failure unloaded = bytes_.load(file, filePath, start, count);
    report(unloaded);
    if (unloaded.failed()) return false;
    // Set only after a successful load, so a failed open() does not redirect a later save().
    path_ = filePath;
    return true;
}

bool WholeFile::save(const std::string& target, uint32_t start, uint32_t length) const {
    if (bytes_.data() == nullptr) {
        return false;
    }
    const std::string& where = target.empty() ? path_ : target;
    const uint64_t count = length != 0 ? length : bytes_.size();
    if (static_cast<uint64_t>(start) + count > bytes_.size()) {
        console() << "ERROR: Could not save file '" << shown(where) << "': bytes " << start << " to "
                  << static_cast<uint64_t>(start) + count << " lie beyond the " << bytes_.size()
                  << " bytes held\n";
        return false;
    }
    SystemFile out;
    FileStatus status;
    // truncate() needs the status read just before it.
    if (out.openForWriting(where) && out.status(status) && out.truncate(status)) {
        const bool written = out.writeAt(0, bytes_.data() + start, count);
        // close() comes first so that it runs even after a failed write.
        if (out.close() && written) {
            return true;
        }
    }
    console() << "ERROR: Could not save file '" << shown(where) << "'\n";
    return false;
}

void WholeFile::close() {
    bytes_.release();
    path_.clear();
}
