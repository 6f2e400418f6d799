#include <fcntl.h>
#include <io.h>

#include "console_platform.h"
#include "windows_api.h"

namespace console_platform {

long long writeOutput(const char* bytes, std::size_t count) {
    const int chunk = static_cast<int>(count < (1u << 30) ? count : (1u << 30));
    return _write(1, bytes, static_cast<unsigned>(chunk));
}

Standard fillStandardDescriptor(int fd) {
    if (_get_osfhandle(fd) != -1) return Standard::open;
    const int opened = _open("NUL", _O_RDWR | _O_BINARY);
    if (opened < 0) return Standard::unfillable;
    if (opened != fd) {
        const bool moved = _dup2(opened, fd) == 0;
        _close(opened);
        if (!moved) return Standard::unfillable;
    }
    return Standard::filled;
}

bool outputIsTerminal() { return _isatty(1) != 0; }

// No status line on Windows: its console erases a line only once told to
// take escape sequences, a mode that would have to be given back on every
// way out.
bool statusTerminal() { return false; }
bool writeStatus(const char*, std::size_t) { return false; }
unsigned statusColumns() { return 0; }
bool inForeground() { return true; }
std::chrono::steady_clock::duration processAge() { return {}; }
void setStatusShown(bool) {}
void eraseStatusNow() {}
void eraseStatusOnInterruption() {}

}  // namespace console_platform
