/*
 * Console lines pass from std::cout into one 64 KiB buffer that writes to descriptor 1 itself and
 * keeps the errno of its first failed write. openConsole() fills closed standard descriptors and
 * then puts the buffer under std::cout; closeConsole() flushes, takes the buffer out again and
 * turns a kept failure into one line on standard error. Between the two, console() picks std::cout
 * or the calling thread's own redirected stream. Names go through shown(), which checks UTF-8 by
 * hand to decide which bytes to escape.
 */
#include "console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include "windows_api.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void appendEscaped(std::string& out, unsigned char byte) {
    static const char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
}

// The length of the valid UTF-8 sequence that starts at `at` (shortest form,
// no surrogates, at most U+10FFFF), or 0 when none starts there; `code` gets
// its code point.
std::size_t utf8Sequence(const std::string& text, std::size_t at, uint32_t& code) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    uint32_t minimum = 0;
    // C0 and C1 are not accepted as leads because they could encode only values below 0x80, and
    // leads above F4 would pass U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
        // 0x20AC.
        code = (code << 6) | (byte(at + i) & 0x3Fu);
    }
    // The lead alone does not settle the range: E0 80 80 decodes to 0, below the minimum 0x800,
    // and F4 90 80 80 decodes to 0x110000.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

// Standard output through one buffer of our own: written in blocks, and the
// first failure kept (after it nothing more is written).
class ConsoleBuffer : public std::streambuf {
public:
    ConsoleBuffer() { setp(buffer_, buffer_ + sizeof buffer_); }

    bool failed() const { return failure_ != 0; }
    int failure() const { return failure_; }

protected:
    // Runs when the buffer is full. A successful drain() makes room for `c`; after a failed write
    // the eof returned here makes std::cout set its bad bit.
    int_type overflow(int_type c) override {
        if (!drain()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
        // With 536 bytes of room left, 600 bytes first drain the buffer and are then copied into
        // it, while 70000 bytes go straight to put(). Draining first keeps the output in order.
        if (count > epptr() - pptr()) {
            if (!drain()) return 0;
            if (count >= static_cast<std::streamsize>(sizeof buffer_)) {
                return put(bytes, static_cast<std::size_t>(count)) ? count : 0;
            }
        }
        std::memcpy(pptr(), bytes, static_cast<std::size_t>(count));
        pbump(static_cast<int>(count));
        return count;
    }

    int sync() override { return drain() ? 0 : -1; }

private:
    // Resets the pointers before writing, so bytes that could not be written are dropped and not
    // tried again by a later flush. setp() leaves the contents alone, and put() still finds the
    // `pending` bytes in buffer_.
    bool drain() {
        const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
        setp(buffer_, buffer_ + sizeof buffer_);
        return put(buffer_, pending);
    }

    bool put(const char* bytes, std::size_t count) {
        if (failure_ != 0) return false;
        while (count > 0) {
#ifdef _WIN32
            // _write() returns its count as an int, so a larger block goes out in pieces of at
            // most 1 GiB.
            const int chunk = static_cast<int>(count < (1u << 30) ? count : (1u << 30));
            const int written = _write(1, bytes, static_cast<unsigned>(chunk));
#else
            const ssize_t written = ::write(STDOUT_FILENO, bytes, count);
            // A signal that arrives before a byte is written is no failure; the same write is
            // tried again.
            if (written < 0 && errno == EINTR) continue;
            if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // Standard output was handed over without waiting writes.
                pollfd ready{STDOUT_FILENO, POLLOUT, 0};
                ::poll(&ready, 1, -1);
                continue;
            }
#endif
            if (written <= 0) {
                // A write that takes nothing reports no errno, and repeating it could loop
                // forever, so it is kept as a full disk.
                failure_ = written < 0 ? errno : ENOSPC;
                return false;
            }
            bytes += written;
            count -= static_cast<std::size_t>(written);
        }
        return true;
    }

    char buffer_[1 << 16];
    int failure_ = 0;
};

ConsoleBuffer* consoleBuffer = nullptr;
std::streambuf* originalBuffer = nullptr;

// Opens the null device on standard descriptor `fd` when it is closed.
void fillStandardDescriptor(int fd) {
#ifdef _WIN32
    if (_get_osfhandle(fd) != -1) return;
    const int opened = _open("NUL", _O_RDWR | _O_BINARY);
    if (opened >= 0 && opened != fd) {
        _dup2(opened, fd);
        _close(opened);
    }
#else
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return;
    // The lowest free descriptor is the closed one: no lower one is free.
    const int opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
    }
#endif
}

bool outputIsTerminal() {
#ifdef _WIN32
    return _isatty(1) != 0;
#else
    return isatty(STDOUT_FILENO) != 0;
#endif
}

}  // namespace

std::string shown(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            appendEscaped(out, byte);
            ++i;
        } else if (byte == '\\') {
            // Only a backslash that would read as the start of \xHH is
            // escaped, so Windows paths stay readable.
            const bool misread = i + 3 < text.size() && text[i + 1] == 'x' &&
                                 isHex(text[i + 2]) && isHex(text[i + 3]);
            // The text \x41 is shown as \x5cx41, while the backslash in C:\temp stays. One among
            // the last three bytes cannot start a full \xHH.
            if (misread) {
                appendEscaped(out, byte);
            } else {
                out += '\\';
            }
            ++i;
        } else if (byte < 0x80) {
            out += static_cast<char>(byte);
            ++i;
        } else {
            uint32_t code = 0;
            const std::size_t length = utf8Sequence(text, i, code);
            if (length == 0) {
                // A byte outside any valid sequence: a C1 control as a raw
                // byte is escaped, any other byte shown as it is.
                if (byte <= 0x9F) {
                    appendEscaped(out, byte);
                } else {
                    out += static_cast<char>(byte);
                }
                // Just this one byte is passed over, so a valid sequence that starts right after
                // it is still found.
                ++i;
            } else {
                for (std::size_t k = 0; k < length; ++k) {
                    // A valid sequence can still be a C1 control: C2 85 is U+0085 and comes out as
                    // \xc2\x85, both bytes escaped.
                    if (code <= 0x9F) {
                        appendEscaped(out, static_cast<unsigned char>(text[i + k]));
                    } else {
                        out += text[i + k];
                    }
                }
                i += length;
            }
        }
    }
    return out;
}

namespace {
// One per thread, so that a worker's lines can be collected without diverting those of other
// threads.
thread_local std::ostream* redirected = nullptr;
}

std::ostream& console() { return redirected != nullptr ? *redirected : std::cout; }

std::ostream* redirectConsole(std::ostream* stream) {
    std::ostream* const previous = redirected;
    redirected = stream;
    return previous;
}

void openConsole() {
    // The ascending order matters: open() gives the lowest free descriptor, so 0 must be filled
    // before 1, and 1 before 2.
    for (int fd = 0; fd <= 2; ++fd) fillStandardDescriptor(fd);
    // Static because std::cout keeps a bare pointer to it after this call has returned.
    static ConsoleBuffer buffer;
    consoleBuffer = &buffer;
    originalBuffer = std::cout.rdbuf(&buffer);
    if (outputIsTerminal()) {
        // Someone is watching: every piece as soon as it is printed, so that
        // a run that waits on a slow input shows where it is.
        std::cout << std::unitbuf;
    }
}

bool closeConsole() {
    // The flush comes before the state is read, since a failure may show up only when the last
    // block is written.
    std::cout.flush();
    // No buffer of ours is in place before openConsole() or after an earlier closeConsole(); the
    // stream's own state answers then.
    if (consoleBuffer == nullptr) return !std::cout.bad();
    const bool failed = consoleBuffer->failed();
    const int failure = consoleBuffer->failure();
    std::cout.rdbuf(originalBuffer);
    consoleBuffer = nullptr;
    if (!failed) return true;
    std::fprintf(stderr, "ERROR: Could not write to standard output: %s\n",
                 systemErrorText(failure).c_str());
    std::fflush(stderr);
    return false;
}

// The answer, null included, is worked out at the first call and kept, so a later change of
// descriptor 1 goes unseen.
const FileIdentity* consoleFile() {
    static bool known = false;
    static bool regular = false;
    static FileIdentity output;
    if (!known) {
        known = true;
#ifdef _WIN32
        BY_HANDLE_FILE_INFORMATION info{};
        const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(1));
        if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK &&
            GetFileInformationByHandle(handle, &info) &&
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            regular = true;
            output.volume = info.dwVolumeSerialNumber;
            // The two 32-bit halves make one number: high 1 and low 2 give 0x100000002.
            output.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        }
#else
        struct stat info {};
        if (::fstat(STDOUT_FILENO, &info) == 0 && S_ISREG(info.st_mode)) {
            regular = true;
            output.volume = static_cast<uint64_t>(info.st_dev);
            output.index = static_cast<uint64_t>(info.st_ino);
        }
#endif
    }
    return regular ? &output : nullptr;
}
