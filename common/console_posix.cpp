#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif

#include "console_platform.h"

namespace console_platform {

long long writeOutput(const char* bytes, std::size_t count) {
    for (;;) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes, count);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Standard output was handed over without waiting writes.
            pollfd ready{STDOUT_FILENO, POLLOUT, 0};
            ::poll(&ready, 1, -1);
            continue;
        }
        return written;
    }
}

namespace {

// True when `fd` is the null device itself, not whatever a file system put
// at its name.
bool isNullDevice(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) return false;
#if defined(__linux__)
    return info.st_rdev == makedev(1, 3);
#else
    return true;
#endif
}

}  // namespace

Standard fillStandardDescriptor(int fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return Standard::open;
    // The lowest free descriptor is the closed one: no lower one is free.
    int opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (opened >= 0 && !isNullDevice(opened)) {
        ::close(opened);
        opened = -1;
    }
    if (opened < 0) {
        // No null device: the read end of a pipe whose write end is closed.
        int ends[2];
        if (::pipe(ends) != 0) return Standard::unfillable;
        ::close(ends[1]);
        opened = ends[0];
    }
    if (opened != fd) {
        const bool moved = ::dup2(opened, fd) == fd;
        ::close(opened);
        if (!moved) return Standard::unfillable;
    }
    return Standard::filled;
}

bool outputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

const NameReading& nameReading() {
    static const Utf8Reading utf8;
    return utf8;
}

}  // namespace console_platform
