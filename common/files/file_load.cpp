#include "file_load.h"

#include <new>

namespace {

constexpr uint64_t kLimit = UINT32_MAX;  // sizes and positions are 32-bit

Failure loadFailure(Failure::What what, const std::string& path, uint64_t size = 0) {
    Failure failure;
    failure.what = what;
    failure.path = path;
    failure.size = size;
    return failure;
}

// Why `opened` could not be opened: Windows refuses to open a folder as a
// file, so a folder is told as one.
Failure openFailure(const std::string& opened, const SystemFile& file, const std::string& path) {
    bool exists = false;
    FileStatus status;
    int error = 0;
    if (!file.notFound() && pathStatus(opened, exists, status, error) && exists &&
        status.kind == FileKind::folder) {
        return loadFailure(Failure::What::folder, path);
    }
    return loadFailure(Failure::What::notOpened, path);
}

}  // namespace

Failure openForLoad(const std::string& opened, SystemFile& file, uint32_t& length,
                    FileIdentity& identity, const std::string& named) {
    const std::string& path = named.empty() ? opened : named;
    FileStatus info;
    bool known = true;
    if (!file.openForReading(opened, info)) {
        if (!file.isOpen()) return openFailure(opened, file, path);
        known = false;  // open, but its status could not be had
    }
    if (known && info.kind == FileKind::folder) return loadFailure(Failure::What::folder, path);
    uint64_t measured = 0;
    if (!known || !file.measure(info, measured)) {
        return loadFailure(Failure::What::sizeUnknown, path);
    }
    if (measured > kLimit) return loadFailure(Failure::What::tooLong, path, measured);
    length = static_cast<uint32_t>(measured);
    identity = info.identity;
    return Failure();
}

Failure LoadedRange::load(SystemFile& file, const std::string& path, uint64_t start,
                          uint32_t count) {
    char* fresh = new (std::nothrow) char[count];
    if (fresh == nullptr) return loadFailure(Failure::What::noMemory, path, count);
    const uint64_t got = file.readAt(start, fresh, count);
    if (got != count) {
        delete[] fresh;
        return shortRead(path, got, count, file.error());
    }
    // Only a complete load replaces what was held.
    release();
    buffer_ = fresh;
    size_ = count;
    return Failure();
}

void LoadedRange::release() {
    delete[] buffer_;
    buffer_ = nullptr;
    size_ = 0;
}
