// The POSIX half of the file layer: descriptors, pread/pwrite, fstat, and on
// Linux the kernel's copy_file_range.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "system_file.h"

namespace {

// Each call moves at most this much, so that a count never exceeds what
// read, write and copy_file_range accept.
constexpr uint64_t kMaxTransfer = 1u << 30;

int descriptorOf(intptr_t handle) { return static_cast<int>(handle); }

FileStatus statusOf(const struct stat& info) {
    FileStatus status;
    status.kind = S_ISREG(info.st_mode)                              ? FileKind::regular
                  : S_ISDIR(info.st_mode)                            ? FileKind::folder
                  : S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) ? FileKind::pipe
                                                                     : FileKind::other;
    status.size = info.st_size < 0 ? 0 : static_cast<uint64_t>(info.st_size);
    status.identity.volume = static_cast<uint64_t>(info.st_dev);
    status.identity.index = static_cast<uint64_t>(info.st_ino);
    status.links = static_cast<uint32_t>(info.st_nlink);
    status.mode = static_cast<uint32_t>(info.st_mode & 07777);
    return status;
}

}  // namespace

std::string displayedPath(const std::string& path) { return path; }

std::string systemErrorText(int code) { return std::generic_category().message(code); }

int outOfMemoryError() { return ENOMEM; }

void SystemFile::fail() { error_ = errno; }

bool SystemFile::notFound() const {
    return error_ == ENOENT || error_ == ENOTDIR || error_ == ENAMETOOLONG;
}

bool SystemFile::setMode(uint32_t mode) {
    if (::fchmod(descriptorOf(handle_), static_cast<mode_t>(mode)) == 0) return true;
    fail();
    return false;
}

bool standardOutputStatus(FileStatus& status) {
    struct stat info {};
    if (::fstat(STDOUT_FILENO, &info) != 0) return false;
    status = statusOf(info);
    return true;
}

bool pathTooLong(const std::string& path) {
#ifdef PATH_MAX
    constexpr std::size_t kPathMax = PATH_MAX;
#else
    constexpr std::size_t kPathMax = 4096;
#endif
    return path.size() >= kPathMax;
}

void SystemFile::release() {
    created_ = false;
    if (handle_ >= 0) {
        ::close(descriptorOf(handle_));
        handle_ = -1;
    }
}

bool pathStatus(const std::string& path, bool& exists, FileStatus& status, int& error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        error = errno;
        exists = false;
        return error == ENOENT;
    }
    exists = true;
    status = statusOf(info);
    return true;
}

// Opens `path` with `flags`, continuing after interruptions; false, with
// the system's code kept, when it fails.
bool SystemFile::openWith(const std::string& path, int flags) {
    release();
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    handle_ = fd;
    if (fd < 0) {
        fail();
        return false;
    }
    // The open did not wait for the other end of a named pipe; from here on
    // the file is read and written as usual (no other flag was asked for).
    if ((flags & O_NONBLOCK) != 0 && ::fcntl(fd, F_SETFL, 0) != 0) {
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
    if (::fstat(descriptorOf(handle_), &info) != 0) {
        fail();
        return false;
    }
    result = statusOf(info);
    return true;
}

bool SystemFile::measure(const FileStatus& info, uint64_t& length) {
    if (info.kind == FileKind::regular && info.size != 0) {
        length = info.size;
        return true;
    }
    // An empty regular file, a device or a pseudo-file: its length is where
    // seeking to the end lands, if seeking works at all.
    const off_t end = ::lseek(descriptorOf(handle_), 0, SEEK_END);
    if (end < 0) {
        fail();
        return false;
    }
    length = static_cast<uint64_t>(end);
    return true;
}

bool SystemFile::truncate(const FileStatus& info, uint64_t length) {
    if (info.kind != FileKind::regular) return true;
    while (::ftruncate(descriptorOf(handle_), static_cast<off_t>(length)) != 0) {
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
                ? ::pread(descriptorOf(handle_), bytes + done, want, static_cast<off_t>(*position + done))
                : ::read(descriptorOf(handle_), bytes + done, want);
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
                ? ::pwrite(descriptorOf(handle_), bytes + done, want, static_cast<off_t>(*position + done))
                : ::write(descriptorOf(handle_), bytes + done, want);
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
    if (handle_ < 0) return true;
    // A close interrupted by a signal has still released the descriptor on
    // Linux; only a real failure (a deferred write error) counts.
    const int result = ::close(descriptorOf(handle_));
    handle_ = -1;
    if (result != 0 && errno != EINTR) {
        fail();
        return false;
    }
    return true;
}


bool ByteCopier::kernelCopy(SystemFile& from, uint64_t fromPosition, SystemFile& to,
                            const uint64_t* toPosition, uint64_t count, uint64_t& done) {
#if defined(__linux__)
    while (done < count) {
        loff_t in = static_cast<loff_t>(fromPosition + done);
        loff_t out = toPosition != nullptr ? static_cast<loff_t>(*toPosition + done) : 0;
        const std::size_t want = static_cast<std::size_t>(std::min(count - done, kMaxTransfer));
        const ssize_t moved =
            ::copy_file_range(descriptorOf(from.handle_), &in, descriptorOf(to.handle_),
                              toPosition != nullptr ? &out : nullptr, want, 0);
        if (moved > 0) {
            done += static_cast<uint64_t>(moved);
            continue;
        }
        if (moved < 0 && errno == EINTR) continue;
        return !(moved < 0 && errno == ENOSYS);
    }
    return true;
#else
    (void)from, (void)fromPosition, (void)to, (void)toPosition, (void)count, (void)done;
    return false;  // no such call: the buffer does every copy
#endif
}
