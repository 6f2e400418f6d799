// The POSIX half of the file layer: descriptors, pread/pwrite, fstat, and on
// Linux the kernel's copy_file_range.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <system_error>
#include <unistd.h>
#include <vector>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/xattr.h>
#endif

#include "byte_copier.h"
#include "path_text.h"
#include "system_file.h"

namespace {


int descriptorOf(intptr_t handle) { return static_cast<int>(handle); }

FileStatus statusOf(const struct stat& info) {
    FileStatus status;
    status.kind = S_ISREG(info.st_mode)                              ? FileKind::regular
                  : S_ISDIR(info.st_mode)                            ? FileKind::folder
                  : S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) ? FileKind::pipe
                  : S_ISLNK(info.st_mode)                            ? FileKind::link
                                                                     : FileKind::other;
    status.size = info.st_size < 0 ? 0 : static_cast<uint64_t>(info.st_size);
    status.identity.volume = static_cast<uint64_t>(info.st_dev);
    status.identity.index = static_cast<uint64_t>(info.st_ino);
    status.links = static_cast<uint32_t>(info.st_nlink);
    status.mode = static_cast<uint32_t>(info.st_mode & 07777);
    status.owner = static_cast<uint32_t>(info.st_uid);
    status.group = static_cast<uint32_t>(info.st_gid);
    return status;
}

}  // namespace

std::string displayedPath(const std::string& path) { return path; }

std::string systemErrorText(int code) { return std::generic_category().message(code); }

int outOfMemoryError() { return ENOMEM; }

int noRoomError() { return ENOSPC; }

void SystemFile::fail() { error_ = errno; }

bool SystemFile::notFound() const {
    return error_ == ENOENT || error_ == ENOTDIR || error_ == ENAMETOOLONG;
}

bool SystemFile::setMode(uint32_t mode) {
    if (::fchmod(descriptorOf(handle_), static_cast<mode_t>(mode)) == 0) return true;
    fail();
    return false;
}

bool SystemFile::setOwner(const FileStatus& old, SystemFile&) {
    struct stat info {};
    if (::fstat(descriptorOf(handle_), &info) != 0) {
        fail();
        return false;
    }
    // Only what differs is asked for: a user may give a file a group of
    // its own, though never another owner.
    const uid_t owner = info.st_uid == old.owner ? static_cast<uid_t>(-1) : old.owner;
    const gid_t group = info.st_gid == old.group ? static_cast<gid_t>(-1) : old.group;
    if (owner == static_cast<uid_t>(-1) && group == static_cast<gid_t>(-1)) return true;
    if (::fchown(descriptorOf(handle_), owner, group) == 0) return true;
    fail();
    return false;
}

void SystemFile::copyAttributes(SystemFile& from) {
#if defined(__linux__)
    const int source = descriptorOf(from.handle_);
    std::vector<char> names(1024);
    ssize_t length = -1;
    for (int round = 0; round < 4; ++round) {
        length = ::flistxattr(source, names.data(), names.size());
        if (length >= 0 || errno != ERANGE) break;
        const ssize_t needed = ::flistxattr(source, nullptr, 0);
        if (needed < 0) return;
        names.resize(static_cast<std::size_t>(needed) + 1024);
    }
    std::vector<char> value;
    for (ssize_t at = 0; at < length;) {
        const char* name = names.data() + at;
        at += static_cast<ssize_t>(std::char_traits<char>::length(name)) + 1;
        const ssize_t size = ::fgetxattr(source, name, nullptr, 0);
        if (size < 0) continue;
        value.resize(static_cast<std::size_t>(size) + 1);
        const ssize_t got = ::fgetxattr(source, name, value.data(), value.size());
        // One that this process may not set (a trusted or security
        // attribute, without the privilege) is left out.
        if (got >= 0) {
            (void)::fsetxattr(descriptorOf(handle_), name, value.data(),
                              static_cast<std::size_t>(got), 0);
        }
    }
#else
    (void)from;
#endif
}

Reservation SystemFile::allocate(uint64_t offset, uint64_t length) {
#if defined(__linux__)
    for (;;) {
        if (::fallocate(descriptorOf(handle_), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                        static_cast<off_t>(length)) == 0) {
            return Reservation::reserved;
        }
        if (errno == EINTR) continue;
        if (errno == EOPNOTSUPP || errno == ENOSYS || errno == ENODEV || errno == ESPIPE) {
            return Reservation::unsupported;
        }
        fail();
        return Reservation::failed;
    }
#else
    (void)offset;
    return Reservation::unsupported;
#endif
}

bool SystemFile::sync() {
    while (::fsync(descriptorOf(handle_)) != 0) {
        if (errno == EINTR) continue;
        // A device or pipe that cannot be synced has nothing to wait for.
        if (errno == EINVAL || errno == EROFS) return true;
        fail();
        return false;
    }
    return true;
}

bool SystemFile::freeRoom(uint64_t& bytes, uint64_t& block) {
    struct statvfs info {};
    if (::fstatvfs(descriptorOf(handle_), &info) != 0 || info.f_frsize == 0) return false;
    bytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    block = info.f_bsize > info.f_frsize ? info.f_bsize : info.f_frsize;
    return true;
}

bool SystemFile::freeFiles(uint64_t& files) {
    struct statvfs info {};
    if (::fstatvfs(descriptorOf(handle_), &info) != 0) return false;
    // A file system that counts no files (f_files 0) sets no limit on them.
    files = info.f_files == 0 ? UINT64_MAX : static_cast<uint64_t>(info.f_favail);
    return true;
}

void failWritesPastTheSizeLimit() { std::signal(SIGXFSZ, SIG_IGN); }

uint64_t fileSizeLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return UINT64_MAX;
    }
    return static_cast<uint64_t>(limit.rlim_cur);
}

std::size_t openFileLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur >= SIZE_MAX) {
        return SIZE_MAX;
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

namespace {

// A folder opened to make and reach others from, not to read: no read
// permission is needed where the system has O_PATH.
#ifdef O_PATH
constexpr int kFolderOpen = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderOpen = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

}  // namespace

FolderChain::~FolderChain() {
    if (handle_ != -1) ::close(descriptorOf(handle_));
}

bool FolderChain::start(const std::string& path, int& error) {
    const int fd = ::open(path.empty() ? "." : path.c_str(), kFolderOpen);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        error = errno;
        if (fd >= 0) ::close(fd);
        return false;
    }
    if (handle_ != -1) ::close(descriptorOf(handle_));
    handle_ = fd;
    volume_ = statusOf(info).identity.volume;
    return true;
}

bool FolderChain::enter(const std::string& name, bool& made, int& error) {
    const int at = descriptorOf(handle_);
    made = ::mkdirat(at, name.c_str(), 0777) == 0;
    // Whatever the reason a make fails for, a folder that is there is what
    // was wanted.
    error = made ? 0 : errno;
    const int fd = ::openat(at, name.c_str(), kFolderOpen);
    if (fd < 0) {
        if (made) {
            error = errno;
        } else if (error == EEXIST) {
            error = 0;  // a file, or a link to none or to a file
        }
        return false;
    }
    ::close(at);
    handle_ = fd;
    // A folder that was there may be a link to, or the mount point of,
    // another file system; one made here is on this one.
    struct stat info {};
    if (!made && ::fstat(fd, &info) == 0) volume_ = statusOf(info).identity.volume;
    return true;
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

namespace {

bool probe(int (*call)(const char*, struct stat*), const std::string& path, bool& exists,
           FileStatus& status, int& error) {
    struct stat info {};
    if (call(path.c_str(), &info) != 0) {
        error = errno;
        exists = false;
        return error == ENOENT;
    }
    exists = true;
    status = statusOf(info);
    return true;
}

}  // namespace

bool pathStatus(const std::string& path, bool& exists, FileStatus& status, int& error) {
    return probe(::stat, path, exists, status, error);
}

bool linkStatus(const std::string& path, bool& exists, FileStatus& status, int& error) {
    return probe(::lstat, path, exists, status, error);
}

// Opens `path` with `flags`, continuing after interruptions; false, with
// the system's code kept, when it fails.
bool SystemFile::openWith(const std::string& path, int flags, uint32_t mode,
                          const SystemFolder* folder) {
    release();
    const int at = folder != nullptr ? folder->descriptor() : AT_FDCWD;
    int fd = -1;
    do {
        fd = ::openat(at, path.c_str(), flags | O_CLOEXEC | O_NOCTTY, static_cast<mode_t>(mode));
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

bool SystemFile::openForReading(const std::string& path, FileStatus& info) {
    // O_NONBLOCK keeps the open from waiting for a named pipe's writer. A
    // regular file reads the same with it, so only a file of another kind
    // is given back reads that wait.
    release();
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    handle_ = fd;
    if (fd < 0) {
        fail();
        return false;
    }
    if (!status(info)) return false;
    if (info.kind != FileKind::regular && ::fcntl(fd, F_SETFL, 0) != 0) {
        fail();
        release();
        return false;
    }
    return true;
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

bool SystemFile::openExisting(const std::string& path) {
    return openWith(path, O_WRONLY | O_NONBLOCK);
}

SystemFile::LinkRound SystemFile::replaceLinkRound(const std::string& path) {
    if (openWith(path, O_WRONLY | O_CREAT | O_EXCL)) {
        created_ = true;
        return LinkRound::opened;
    }
    if (error_ != EEXIST) return LinkRound::failed;
    if (openWith(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK)) return LinkRound::opened;
    if (error_ == ENOENT) return LinkRound::again;  // gone meanwhile: create it
    if (error_ != ELOOP) return LinkRound::failed;
    // ELOOP: a symbolic link at the path itself (or a loop on the way,
    // which the removal names as well).
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        fail();
        return LinkRound::failed;
    }
    return LinkRound::again;
}

bool SystemFile::create(const std::string& path, uint32_t mode) {
    if (!openWith(path, O_RDWR | O_CREAT | O_EXCL, mode)) return false;
    created_ = true;
    return true;
}

bool SystemFile::createIn(const SystemFolder& folder, const std::string& name, uint32_t mode) {
    if (!openWith(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode, &folder)) return false;
    created_ = true;
    return true;
}

bool SystemFile::openExistingIn(const SystemFolder& folder, const std::string& name) {
    return openWith(name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK, 0, &folder);
}

bool SystemFile::linkAtName() const { return error_ == ELOOP; }

bool SystemFile::absent() const { return error_ == ENOENT; }

bool SystemFile::duplicate(SystemFile& copy) {
    copy.release();
    const int fd = ::fcntl(descriptorOf(handle_), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        fail();
        return false;
    }
    copy.handle_ = fd;
    return true;
}

SystemFolder::~SystemFolder() {
    if (handle_ >= 0) ::close(descriptorOf(handle_));
}

bool SystemFolder::open(const std::string& path) {
    if (handle_ >= 0) ::close(descriptorOf(handle_));
    handle_ = -1;
    path_ = path;
    const char* const at = path.empty() ? "." : path.c_str();
    // Read access tells whether the folder is append-only; a folder that
    // may only be searched is opened as a place alone.
    int fd = ::open(at, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
    if (fd < 0 && errno == EACCES) fd = ::open(at, O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    handle_ = fd;
    return true;
}

int SystemFolder::descriptor() const { return descriptorOf(handle_); }

bool SystemFolder::entryStatus(const std::string& name, bool& exists, FileStatus& status,
                               int& error) const {
    struct stat info {};
    exists = false;
    if (::fstatat(descriptorOf(handle_), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        error = errno;
        return error == ENOENT;
    }
    exists = true;
    status = statusOf(info);
    return true;
}

bool SystemFolder::rename(const std::string& from, const std::string& to, int& error) const {
    if (::renameat(descriptorOf(handle_), from.c_str(), descriptorOf(handle_), to.c_str()) == 0) {
        return true;
    }
    error = errno;
    return false;
}

bool SystemFolder::remove(const std::string& name, int& error) const {
    if (::unlinkat(descriptorOf(handle_), name.c_str(), 0) == 0) return true;
    error = errno;
    return false;
}

bool SystemFolder::appendOnly() const {
#if defined(__linux__) && defined(FS_IOC_GETFLAGS)
    int flags = 0;
    return ::ioctl(descriptorOf(handle_), FS_IOC_GETFLAGS, &flags) == 0 &&
           (flags & FS_APPEND_FL) != 0;
#else
    return false;
#endif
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

int64_t SystemFile::readOnce(const uint64_t* position, char* bytes, uint64_t count) {
    const std::size_t want = static_cast<std::size_t>(count);
    const ssize_t got =
        position != nullptr
            ? ::pread(descriptorOf(handle_), bytes, want, static_cast<off_t>(*position))
            : ::read(descriptorOf(handle_), bytes, want);
    if (got >= 0) return got;
    if (errno == EINTR) return kAgain;
    fail();
    return kFailed;
}

int64_t SystemFile::writeOnce(const uint64_t* position, const char* bytes, uint64_t count) {
    const std::size_t want = static_cast<std::size_t>(count);
    const ssize_t put =
        position != nullptr
            ? ::pwrite(descriptorOf(handle_), bytes, want, static_cast<off_t>(*position))
            : ::write(descriptorOf(handle_), bytes, want);
    if (put >= 0) return put;
    if (errno == EINTR) return kAgain;
    fail();
    return kFailed;
}

int64_t SystemFile::writePartsOnce(uint64_t position, const Part* parts, std::size_t count,
                                   uint64_t skip) {
    // At most IOV_MAX parts, and kMaxTransfer bytes, in one call.
    constexpr std::size_t kMostParts = IOV_MAX < 1024 ? IOV_MAX : 1024;
    iovec vectors[kMostParts];
    std::size_t used = 0;
    uint64_t total = 0;
    for (; used < count && used < kMostParts; ++used) {
        const char* bytes = parts[used].bytes + (used == 0 ? skip : 0);
        uint64_t length = parts[used].count - (used == 0 ? skip : 0);
        length = std::min(length, kMaxTransfer - total);
        if (length == 0) break;
        vectors[used].iov_base = const_cast<char*>(bytes);
        vectors[used].iov_len = static_cast<std::size_t>(length);
        total += length;
    }
    const ssize_t put = ::pwritev(descriptorOf(handle_), vectors, static_cast<int>(used),
                                  static_cast<off_t>(position));
    if (put >= 0) return put;
    if (errno == EINTR) return kAgain;
    fail();
    return kFailed;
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
        const uint64_t most = moved_ != nullptr ? kCountedChunk : SystemFile::kMaxTransfer;
        const std::size_t want = static_cast<std::size_t>(std::min(count - done, most));
        const ssize_t moved =
            ::copy_file_range(descriptorOf(from.handle_), &in, descriptorOf(to.handle_),
                              toPosition != nullptr ? &out : nullptr, want, 0);
        if (moved > 0) {
            done += static_cast<uint64_t>(moved);
            addMoved(static_cast<uint64_t>(moved));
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
