#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif

#include "console_platform.h"
#include "system_file.h"

namespace console_platform {

long long writeOutput(const char* bytes, std::size_t count, int& error) {
    for (;;) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes, count);
        error = written < 0 ? errno : 0;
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

std::string outputErrorText(int error) { return systemErrorText(error); }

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

OutputReach outputReach() {
    if (outputIsTerminal()) return OutputReach::terminal;
    struct stat info {};
    if (::fstat(STDOUT_FILENO, &info) == 0 &&
        (S_ISREG(info.st_mode) || S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))) {
        return OutputReach::apart;
    }
    return OutputReach::relayed;  // a pipe, a socket, or what cannot be told
}

std::size_t outputUnread() {
    struct stat info {};
    int unread = 0;
    if (::fstat(STDOUT_FILENO, &info) != 0 || !S_ISFIFO(info.st_mode) ||
        ::ioctl(STDOUT_FILENO, FIONREAD, &unread) != 0 || unread < 0) {
        return 0;
    }
    return static_cast<std::size_t>(unread);
}

const NameReading& nameReading() {
    static const Utf8Reading utf8;
    return utf8;
}

bool statusTerminal() {
    if (isatty(STDERR_FILENO) == 0) return false;
    const char* term = std::getenv("TERM");
    return term == nullptr || std::strcmp(term, "dumb") != 0;
}

bool writeStatus(const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(STDERR_FILENO, bytes, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

unsigned statusColumns() {
    struct winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

bool inForeground() {
    // A terminal that is not the process's controlling one has no jobs.
    const pid_t foreground = ::tcgetpgrp(STDERR_FILENO);
    return foreground < 0 || foreground == ::getpgrp();
}

std::chrono::steady_clock::duration processAge() {
#if defined(__linux__)
    // Field 22 of /proc/self/stat: when the process started, in clock ticks
    // since the boot; the name in field 2 ends at the last ')'.
    char text[1024];
    const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return {};
    text[got] = '\0';
    const char* field = std::strrchr(text, ')');
    for (int number = 2; field != nullptr && number < 22; ++number) {
        field = std::strchr(field + 1, ' ');
    }
    const long ticks = ::sysconf(_SC_CLK_TCK);
    timespec now {};
    if (field == nullptr || ticks <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return {};
    const double started = std::strtod(field + 1, nullptr) / static_cast<double>(ticks);
    const double age = static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 - started;
    if (!(age > 0)) return {};
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(age));
#else
    return {};
#endif
}

namespace {

// Set by the drawing thread, read by a signal handler on another thread: a
// lock-free atomic, which a handler may use.
std::atomic<bool> statusShown{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler reads it");

}  // namespace

void setStatusShown(bool shown) { statusShown.store(shown); }

bool statusStillShown() { return statusShown.load(); }

void eraseStatusNow() {
    if (!statusShown.exchange(false)) return;
    if (!inForeground()) return;
    const ssize_t written = ::write(STDERR_FILENO, kStatusErase, sizeof kStatusErase - 1);
    (void)written;
}

}  // namespace console_platform
