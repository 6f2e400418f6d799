#include <fcntl.h>
#include <io.h>

#include "console_platform.h"
#include "windows_api.h"

namespace console_platform {

long long writeOutput(const char* bytes, std::size_t count) {
    const int chunk = static_cast<int>(count < (1u << 30) ? count : (1u << 30));
    return _write(1, bytes, static_cast<unsigned>(chunk));
}

void fillStandardDescriptor(int fd) {
    if (_get_osfhandle(fd) != -1) return;
    const int opened = _open("NUL", _O_RDWR | _O_BINARY);
    if (opened >= 0 && opened != fd) {
        _dup2(opened, fd);
        _close(opened);
    }
}

bool outputIsTerminal() { return _isatty(1) != 0; }

const NameReading& nameReading() {
    static const Utf8Reading utf8;
    return utf8;
}

}  // namespace console_platform
