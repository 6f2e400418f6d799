#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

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

void fillStandardDescriptor(int fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return;
    // The lowest free descriptor is the closed one: no lower one is free.
    const int opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
    }
}

bool outputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

const NameReading& nameReading() {
    static const Utf8Reading utf8;
    return utf8;
}

}  // namespace console_platform
