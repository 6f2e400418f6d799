/*
 * Loads a file or a slice of it into one heap buffer and writes slices back out, printing an error
 * line when a file cannot be opened, read or written. open() measures the file through
 * openForLoad(), checks the requested range and passes the open file to load(), which swaps the
 * buffer only after a complete read. save() and close() work on that buffer, which the object
 * owns.
 */
#include "binfile.h"

#include <cstdint>
#include <new>

#include "console.h"

namespace {

constexpr uint64_t kLimit = UINT32_MAX;  // sizes and positions are 32-bit

void loadError(const std::string& path, const std::string& reason) {
    console() << "ERROR: Could not load file '" << shown(path) << "': " << reason << "\n";
}

}  // namespace

bool openForLoad(const std::string& opened, SystemFile& file, uint32_t& length,
                 FileIdentity& identity, const std::string& named) {
    const std::string& path = named.empty() ? opened : named;
    if (!file.openForReading(opened)) {
        // Windows refuses to open a folder as a file; say what it is.
        bool exists = false;
        FileStatus status;
        int error = 0;
        // The kind is asked for only when the file was not reported missing; if the query fails or
        // finds no folder, the general line is printed instead.
        if (!file.notFound() && pathStatus(opened, exists, status, error) && exists &&
            status.kind == FileKind::folder) {
            loadError(path, "it is a folder");
        } else {
            console() << "ERROR: Could not open file '" << shown(path) << "'\n";
        }
        return false;
    }
    FileStatus info;
    const bool known = file.status(info);
    // Catches folders on systems that do open them for reading, as Linux does.
    if (known && info.kind == FileKind::folder) {
        loadError(path, "it is a folder");
        return false;
    }
    uint64_t measured = 0;
    if (!known || !file.measure(info, measured)) {
        loadError(path, "its size could not be determined");
        return false;
    }
    // Must come before the cast below, which would turn 4294967296 into 0.
    if (measured > kLimit) {
        loadError(path, "it is " + std::to_string(measured) +
                            " bytes long, more than the limit of 4294967295 bytes");
        return false;
    }
    length = static_cast<uint32_t>(measured);
    identity = info.identity;
    return true;
}

void reportShortRead(const std::string& path, uint64_t got, uint64_t wanted, int error) {
    std::string reason = "read " + std::to_string(got) + " of " + std::to_string(wanted) + " bytes";
    if (error != 0) reason += ": " + systemErrorText(error);
    loadError(path, reason);
}

binfile::~binfile() { close(); }

bool binfile::open(const std::string& filePath, uint32_t start, uint32_t length) {
    SystemFile file;
    uint32_t fileLength = 0;
    FileIdentity identity;
    if (!openForLoad(filePath, file, fileLength, identity)) {
        return false;
    }
    if (length > fileLength) {
        console() << "ERROR: Requested real length " << length
                  << " would be beyond the end of the file. (file length is " << fileLength
                  << ")\n";
        return false;
    }
    // A length of 0 means the full file length, not the rest after `start`, so it passes the next
    // check only when `start` is 0.
    const uint32_t count = length != 0 ? length : fileLength;
    // The sum is taken in 64 bits: 4294967295 + 2 would wrap to 1 in 32 bits and pass.
    if (static_cast<uint64_t>(start) + count > fileLength) {
        loadError(filePath, "the requested " + std::to_string(count) + " bytes from position " +
                                std::to_string(start) +
                                " would be beyond the end of the file (file length is " +
                                std::to_string(fileLength) + ")");
        return false;
    }
    return load(file, filePath, start, count);
}

bool binfile::load(SystemFile& file, const std::string& filePath, uint64_t start,
                   uint32_t count) {
    // With nothrow, a lack of memory becomes an error line instead of an exception. A count of 0
    // still gives a non-null pointer, so an empty file counts as held and save() can write it.
    char* fresh = new (std::nothrow) char[count];
    if (fresh == nullptr) {
        loadError(filePath, "not enough memory for " + std::to_string(count) + " bytes");
        return false;
    }
    // Reads into the new block, so a short read frees only that and the old contents stay.
    const uint64_t got = file.readAt(start, fresh, count);
    if (got != count) {
        delete[] fresh;
        reportShortRead(filePath, got, count, file.error());
        return false;
    }
    // Only a complete load replaces what was held.
    close();
    buffer = fresh;
    bufferSize = count;
    path = filePath;
    return true;
}

bool binfile::save(const std::string& target, uint32_t start, uint32_t length) const {
    if (buffer == nullptr) {
        return false;
    }
    const std::string& where = target.empty() ? path : target;
    const uint64_t count = length != 0 ? length : bufferSize;
    // Checked before the target is opened, so a refused range does not truncate an existing file.
    if (static_cast<uint64_t>(start) + count > bufferSize) {
        console() << "ERROR: Could not save file '" << shown(where) << "': bytes " << start << " to "
                  << static_cast<uint64_t>(start) + count << " lie beyond the " << bufferSize
                  << " bytes held\n";
        return false;
    }
    SystemFile out;
    if (out.openTruncated(where)) {
        const bool written = out.writeAt(0, buffer + start, count);
        // close() stands first so that it runs even after a failed write; an error from either one
        // makes the save fail.
        if (out.close() && written) {
            return true;
        }
    }
    console() << "ERROR: Could not save file '" << shown(where) << "'\n";
    return false;
}

void binfile::close() {
    // A null buffer means nothing is held, so repeated calls and the destructor after an explicit
    // close() do nothing.
    if (buffer == nullptr) {
        return;
    }
    delete[] buffer;
    buffer = nullptr;
    bufferSize = 0;
    path.clear();
}
