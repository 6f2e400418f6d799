#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>

#include "console_platform.h"
#include "system_file.h"
#include "windows_api.h"
#include "windows_text.h"

namespace {

// The ANSI code page, as names are read in it; what each byte is on its own
// is asked of the system once.
class AnsiCodePage final : public CodePageReading {
public:
    AnsiCodePage() {
        for (int value = 0; value < 256; ++value) {
            const char byte = static_cast<char>(value);
            lead_[value] = codePageLeadByte(static_cast<unsigned char>(value));
            uint32_t code = 0;
            single_[value] = !lead_[value] && codePageCharacter(&byte, 1, code) ? code : kNone;
        }
    }

    bool leadByte(unsigned char byte) const override { return lead_[byte]; }

    bool decode(const char* bytes, std::size_t count, uint32_t& code) const override {
        if (count != 1) return codePageCharacter(bytes, count, code);
        code = single_[static_cast<unsigned char>(bytes[0])];
        return code != kNone;
    }

private:
    static constexpr uint32_t kNone = UINT32_MAX;
    bool lead_[256];
    uint32_t single_[256];
};

}  // namespace

namespace console_platform {

// Written through the C runtime, which turns each line feed into CR LF. Where
// the system refused the write, the runtime keeps the system's code in
// _doserrno, which is the failure; where the runtime failed on its own
// (a descriptor that it does not know), its errno is, kept as its negative.
long long writeOutput(const char* bytes, std::size_t count, int& error) {
    const int chunk = static_cast<int>(count < (1u << 30) ? count : (1u << 30));
    errno = 0;
    _doserrno = 0;
    const int written = _write(1, bytes, static_cast<unsigned>(chunk));
    error = written >= 0 ? 0 : _doserrno != 0 ? static_cast<int>(_doserrno) : -(errno != 0 ? errno : EIO);
    return written;
}

std::string outputErrorText(int error) {
    return error >= 0 ? systemErrorText(error) : std::string(std::strerror(-error));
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

// Asked only where a status line is drawn, which Windows never does.
OutputReach outputReach() { return outputIsTerminal() ? OutputReach::terminal : OutputReach::apart; }
std::size_t outputUnread() { return 0; }

const NameReading& nameReading() {
    // Where the ANSI code page is UTF-8, names are read as UTF-8.
    static const bool utf8Names = codePageIsUtf8();
    if (utf8Names) {
        static const Utf8Reading utf8;
        return utf8;
    }
    static const AnsiCodePage codePage;
    return codePage;
}

// No status line on Windows: its console erases a line only once told to
// take escape sequences, a mode that would have to be given back on every
// way out.
bool statusTerminal() { return false; }
bool writeStatus(const char*, std::size_t) { return false; }
unsigned statusColumns() { return 0; }
bool inForeground() { return true; }
std::chrono::steady_clock::duration processAge() { return {}; }
void setStatusShown(bool) {}
bool statusStillShown() { return false; }
void eraseStatusNow() {}

}  // namespace console_platform
