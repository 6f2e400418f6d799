#include "system_file.h"

#include <algorithm>
#include <new>
#include <system_error>

#ifdef _WIN32
#include "windows_api.h"
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

SystemFile::~SystemFile() { release(); }

SystemFile::SystemFile(SystemFile&& other) noexcept { *this = std::move(other); }

SystemFile& SystemFile::operator=(SystemFile&& other) noexcept {
    if (this != &other) {
        release();
#ifdef _WIN32
        handle_ = other.handle_;
        other.handle_ = INVALID_HANDLE_VALUE;
#else
        fd_ = other.fd_;
        other.fd_ = -1;
#endif
        created_ = other.created_;
        error_ = other.error_.load();
    }
    return *this;
}

std::string SystemFile::errorText() const { return systemErrorText(error_); }

#ifdef _WIN32

namespace {

// ReadFile and WriteFile move at most 4 GiB - 1 bytes per call.
constexpr uint64_t kMaxTransfer = 1u << 30;

OVERLAPPED at(uint64_t position) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(position >> 32);
    return where;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

std::string systemErrorText(int code) { return std::system_category().message(code); }

int outOfMemoryError() { return ERROR_NOT_ENOUGH_MEMORY; }

void SystemFile::fail() { error_ = static_cast<int>(GetLastError()); }

bool SystemFile::notFound() const {
    return error_ == ERROR_FILE_NOT_FOUND || error_ == ERROR_PATH_NOT_FOUND;
}

void SystemFile::release() {
    created_ = false;
    if (handle_ != INVALID_HANDLE_VALUE) {
        CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }
}

bool SystemFile::isOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

bool SystemFile::openForReading(const std::string& path) {
    release();
    handle_ = CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
        fail();
        return false;
    }
    return true;
}

bool SystemFile::openForWriting(const std::string& path) {
    release();
    handle_ = CreateFileA(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
        fail();
        return false;
    }
    // OPEN_ALWAYS reports an existing file through the last error.
    created_ = GetLastError() != ERROR_ALREADY_EXISTS;
    return true;
}

bool SystemFile::openTruncated(const std::string& path) {
    FileStatus info;
    return openForWriting(path) && status(info) && truncate(info, 0);
}

bool SystemFile::create(const std::string& path) {
    release();
    handle_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
        fail();
        return false;
    }
    created_ = true;
    return true;
}

bool pathStatus(const std::string& path, bool& exists, FileStatus& status, int& error) {
    const HANDLE handle = CreateFileA(path.c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = static_cast<int>(GetLastError());
        exists = false;
        return error == ERROR_FILE_NOT_FOUND;
    }
    exists = true;
    status = FileStatus{};
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info)) {
        status.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::folder
                                                                              : FileKind::regular;
        status.links = info.nNumberOfLinks;
        status.identity.volume = info.dwVolumeSerialNumber;
        status.identity.index =
            (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    CloseHandle(handle);
    return true;
}

bool SystemFile::status(FileStatus& result) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle_, &info)) {
        // Devices and pipes have no file information: no identity, no size.
        const DWORD type = GetFileType(handle_);
        if (type != FILE_TYPE_DISK) {
            result = FileStatus{};
            if (type == FILE_TYPE_PIPE) result.kind = FileKind::pipe;
            result.identity.volume = UINT64_MAX;
            result.identity.index = reinterpret_cast<uintptr_t>(handle_);
            return true;
        }
        fail();
        return false;
    }
    result.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::folder
                                                                          : FileKind::regular;
    result.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    result.identity.volume = info.dwVolumeSerialNumber;
    result.identity.index =
        (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    result.links = info.nNumberOfLinks;
    result.mode = 0;
    return true;
}

bool SystemFile::measure(const FileStatus& info, uint64_t& length) {
    switch (GetFileType(handle_)) {
        case FILE_TYPE_DISK:
            length = info.size;
            return true;
        case FILE_TYPE_CHAR:  // NUL, CON: seeking to the end finds 0
            length = 0;
            return true;
        default:
            error_ = ERROR_SEEK_ON_DEVICE;
            return false;
    }
}

bool SystemFile::truncate(const FileStatus& info, uint64_t length) {
    if (info.kind != FileKind::regular) return true;
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    if (!SetFileInformationByHandle(handle_, FileEndOfFileInfo, &end, sizeof end)) {
        fail();
        return false;
    }
    return true;
}

uint64_t SystemFile::get(const uint64_t* position, char* bytes, uint64_t count) {
    uint64_t done = 0;
    error_ = 0;
    while (done < count) {
        OVERLAPPED where = at(position != nullptr ? *position + done : 0);
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min(count - done, kMaxTransfer));
        if (!ReadFile(handle_, bytes + done, want, &got, position != nullptr ? &where : nullptr)) {
            if (GetLastError() == ERROR_HANDLE_EOF || GetLastError() == ERROR_BROKEN_PIPE) break;
            fail();
            break;
        }
        if (got == 0) break;  // end of file
        done += got;
    }
    return done;
}

bool SystemFile::put(const uint64_t* position, const char* bytes, uint64_t count) {
    uint64_t done = 0;
    while (done < count) {
        OVERLAPPED where = at(position != nullptr ? *position + done : 0);
        DWORD put = 0;
        const DWORD want = static_cast<DWORD>(std::min(count - done, kMaxTransfer));
        if (!WriteFile(handle_, bytes + done, want, &put, position != nullptr ? &where : nullptr)) {
            fail();
            return false;
        }
        if (put == 0) {
            error_ = ERROR_DISK_FULL;
            return false;
        }
        done += put;
    }
    return true;
}

bool SystemFile::close() {
    if (handle_ == INVALID_HANDLE_VALUE) return true;
    const bool closed = CloseHandle(handle_) != 0;
    if (!closed) fail();
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
}

#else  // POSIX

namespace {

// Each call moves at most this much, so that a count never exceeds what
// read, write and copy_file_range accept.
constexpr uint64_t kMaxTransfer = 1u << 30;

}  // namespace

std::string systemErrorText(int code) { return std::generic_category().message(code); }

int outOfMemoryError() { return ENOMEM; }

void SystemFile::fail() { error_ = errno; }

bool SystemFile::notFound() const { return error_ == ENOENT || error_ == ENOTDIR; }

void SystemFile::release() {
    created_ = false;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool SystemFile::isOpen() const { return fd_ >= 0; }

bool pathStatus(const std::string& path, bool& exists, FileStatus& status, int& error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        error = errno;
        exists = false;
        return error == ENOENT;
    }
    exists = true;
    status = FileStatus{};
    status.kind = S_ISREG(info.st_mode)                              ? FileKind::regular
                  : S_ISDIR(info.st_mode)                            ? FileKind::folder
                  : S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) ? FileKind::pipe
                                                                     : FileKind::other;
    status.size = static_cast<uint64_t>(info.st_size);
    status.identity.volume = static_cast<uint64_t>(info.st_dev);
    status.identity.index = static_cast<uint64_t>(info.st_ino);
    status.links = static_cast<uint32_t>(info.st_nlink);
    status.mode = static_cast<uint32_t>(info.st_mode & 07777);
    return true;
}

// Opens `path` with `flags`, continuing after interruptions; false, with
// the system's code kept, when it fails.
bool SystemFile::openWith(const std::string& path, int flags) {
    release();
    do {
        fd_ = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        fail();
        return false;
    }
    // The open did not wait for the other end of a named pipe; from here on
    // the file is read and written as usual (no other flag was asked for).
    if ((flags & O_NONBLOCK) != 0 && ::fcntl(fd_, F_SETFL, 0) != 0) {
        fail();
        release();
        return false;
    }
    return true;
}

bool SystemFile::openForReading(const std::string& path) {
    return openWith(path, O_RDONLY | O_NONBLOCK);
}

bool SystemFile::openForWriting(const std::string& path) {
    // Most files a run writes are new: one exclusive create settles it. Only
    // when that fails is the path opened as it stands, without truncation.
    if (openWith(path, O_WRONLY | O_CREAT | O_EXCL)) {
        created_ = true;
        return true;
    }
    return openWith(path, O_WRONLY | O_CREAT | O_NONBLOCK);
}

bool SystemFile::openTruncated(const std::string& path) {
    return openWith(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK);
}

bool SystemFile::create(const std::string& path) {
    if (!openWith(path, O_RDWR | O_CREAT | O_EXCL)) return false;
    created_ = true;
    return true;
}

bool SystemFile::status(FileStatus& result) {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        fail();
        return false;
    }
    result.kind = S_ISREG(info.st_mode)                            ? FileKind::regular
                  : S_ISDIR(info.st_mode)                          ? FileKind::folder
                  : S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) ? FileKind::pipe
                                                                   : FileKind::other;
    result.size = info.st_size < 0 ? 0 : static_cast<uint64_t>(info.st_size);
    result.identity.volume = static_cast<uint64_t>(info.st_dev);
    result.identity.index = static_cast<uint64_t>(info.st_ino);
    result.links = static_cast<uint32_t>(info.st_nlink);
    result.mode = static_cast<uint32_t>(info.st_mode & 07777);
    return true;
}

bool SystemFile::measure(const FileStatus& info, uint64_t& length) {
    if (info.kind == FileKind::regular && info.size != 0) {
        length = info.size;
        return true;
    }
    // An empty regular file, a device or a pseudo-file: its length is where
    // seeking to the end lands, if seeking works at all.
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) {
        fail();
        return false;
    }
    length = static_cast<uint64_t>(end);
    return true;
}

bool SystemFile::truncate(const FileStatus& info, uint64_t length) {
    if (info.kind != FileKind::regular) return true;
    while (::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
        if (errno != EINTR) {
            fail();
            return false;
        }
    }
    return true;
}

uint64_t SystemFile::get(const uint64_t* position, char* bytes, uint64_t count) {
    uint64_t done = 0;
    error_ = 0;
    while (done < count) {
        const std::size_t want = static_cast<std::size_t>(std::min(count - done, kMaxTransfer));
        const ssize_t got =
            position != nullptr
                ? ::pread(fd_, bytes + done, want, static_cast<off_t>(*position + done))
                : ::read(fd_, bytes + done, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail();
            break;
        }
        if (got == 0) break;  // end of file
        done += static_cast<uint64_t>(got);
    }
    return done;
}

bool SystemFile::put(const uint64_t* position, const char* bytes, uint64_t count) {
    uint64_t done = 0;
    while (done < count) {
        const std::size_t want = static_cast<std::size_t>(std::min(count - done, kMaxTransfer));
        const ssize_t put =
            position != nullptr
                ? ::pwrite(fd_, bytes + done, want, static_cast<off_t>(*position + done))
                : ::write(fd_, bytes + done, want);
        if (put < 0) {
            if (errno == EINTR) continue;
            fail();
            return false;
        }
        if (put == 0) {
            error_ = ENOSPC;
            return false;
        }
        done += static_cast<uint64_t>(put);
    }
    return true;
}

bool SystemFile::close() {
    if (fd_ < 0) return true;
    // A close interrupted by a signal has still released the descriptor on
    // Linux; only a real failure (a deferred write error) counts.
    const int result = ::close(fd_);
    fd_ = -1;
    if (result != 0 && errno != EINTR) {
        fail();
        return false;
    }
    return true;
}

#endif

uint64_t SystemFile::readAt(uint64_t position, char* bytes, uint64_t count) {
    return get(&position, bytes, count);
}

uint64_t SystemFile::read(char* bytes, uint64_t count) { return get(nullptr, bytes, count); }

CopyResult ByteCopier::copy(SystemFile& from, uint64_t fromPosition, SystemFile& to,
                            uint64_t toPosition, uint64_t count) {
    return run(from, fromPosition, to, &toPosition, count);
}

CopyResult ByteCopier::append(SystemFile& from, uint64_t fromPosition, SystemFile& to,
                              uint64_t count) {
    return run(from, fromPosition, to, nullptr, count);
}

CopyResult ByteCopier::run(SystemFile& from, uint64_t fromPosition, SystemFile& to,
                           const uint64_t* toPosition, uint64_t count) {
    CopyResult result;
    uint64_t& done = result.copied;
#if defined(__linux__)
    while (kernelCopy_ && done < count) {
        loff_t in = static_cast<loff_t>(fromPosition + done);
        loff_t out = toPosition != nullptr ? static_cast<loff_t>(*toPosition + done) : 0;
        const std::size_t want = static_cast<std::size_t>(std::min(count - done, kMaxTransfer));
        const ssize_t moved = ::copy_file_range(from.descriptor(), &in, to.descriptor(),
                                                toPosition != nullptr ? &out : nullptr, want, 0);
        if (moved > 0) {
            done += static_cast<uint64_t>(moved);
            continue;
        }
        if (moved < 0 && errno == EINTR) continue;
        if (moved < 0 && errno == ENOSYS) kernelCopy_ = false;
        // The kernel refused (another file system, a special file), failed, or
        // found no more bytes (pseudo-files report none either): the buffer
        // takes over from here and tells which side it was, if any.
        break;
    }
#endif
    if (done < count && !buffer_) {
        buffer_.reset(new (std::nothrow) char[kBufferSize]);
        if (!buffer_) {
            result.status = CopyResult::Status::readFailed;
            result.error = outOfMemoryError();
            return result;
        }
    }
    while (done < count) {
        const uint64_t want = std::min<uint64_t>(count - done, kBufferSize);
        const uint64_t got = from.readAt(fromPosition + done, buffer_.get(), want);
        const bool written = got == 0 ||
                             (toPosition != nullptr ? to.writeAt(*toPosition + done, buffer_.get(), got)
                                                    : to.append(buffer_.get(), got));
        if (!written) {
            result.status = CopyResult::Status::writeFailed;
            result.error = to.error();
            return result;
        }
        done += got;
        if (got < want) {
            result.status = from.error() != 0 ? CopyResult::Status::readFailed
                                              : CopyResult::Status::sourceEnded;
            result.error = from.error();
            return result;
        }
    }
    return result;
}
