#include "console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string_view>

#include "console_platform.h"
#include "path_text.h"
#include "replacement.h"
#include "status_line.h"

using namespace console_platform;

namespace {

// Standard output through one buffer of our own: written in blocks, and the
// first failure kept (after it nothing more is written).
class ConsoleBuffer : public std::streambuf {
public:
    ConsoleBuffer() { setp(buffer_, buffer_ + sizeof buffer_); }

    bool failed() const { return failure_ != 0; }
    int failure() const { return failure_; }
    // Standard output was closed when the run started: its lines go nowhere.
    void discard() { discard_ = true; }

protected:
    int_type overflow(int_type c) override {
        if (!drain(false)) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
        if (count > epptr() - pptr()) {
            if (!drain(false) || (count > epptr() - pptr() && !drain(true))) return 0;
            if (count >= static_cast<std::streamsize>(sizeof buffer_)) {
                return put(bytes, static_cast<std::size_t>(count)) ? count : 0;
            }
        }
        std::memcpy(pptr(), bytes, static_cast<std::size_t>(count));
        pbump(static_cast<int>(count));
        return count;
    }

    int sync() override { return drain(true) ? 0 : -1; }

private:
    // Writes what is buffered: all of it when `whole`, otherwise up to the
    // end of its last complete line (where it holds one), keeping the rest.
    // A program that shows standard output's blocks on the terminal that a
    // status line shares then never leaves a line cut there for long.
    bool drain(bool whole) {
        const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
        std::size_t count = pending;
        if (!whole) {
            const std::size_t lineEnd = std::string_view(buffer_, pending).rfind('\n');
            if (lineEnd != std::string_view::npos) count = lineEnd + 1;
        }
        const bool written = put(buffer_, count);
        std::memmove(buffer_, buffer_ + count, pending - count);
        setp(buffer_, buffer_ + sizeof buffer_);
        pbump(static_cast<int>(pending - count));
        return written;
    }

    bool put(const char* bytes, std::size_t count) {
        if (failure_ != 0) return false;
        if (discard_ || count == 0) return true;
        // On a terminal that a status line shares, the status line is erased
        // first and drawn again only once a line of ours is complete.
        StatusLine::OutputTurn turn;
        turn.wrote(count, bytes[count - 1]);
        while (count > 0) {
            int error = 0;
            const long long written = writeOutput(bytes, count, error);
            if (written <= 0) {
                failure_ = written < 0 && error != 0 ? error : noRoomError();
                return false;
            }
            bytes += written;
            count -= static_cast<std::size_t>(written);
        }
        return true;
    }

    char buffer_[1 << 16];
    int failure_ = 0;
    bool discard_ = false;
};

ConsoleBuffer* consoleBuffer = nullptr;
std::streambuf* originalBuffer = nullptr;

}  // namespace

std::string shown(const std::string& text) { return shownWith(text, nameReading()); }

namespace {
thread_local std::ostream* redirected = nullptr;
}

std::ostream& console() { return redirected != nullptr ? *redirected : std::cout; }

std::ostream* redirectConsole(std::ostream* stream) {
    std::ostream* const previous = redirected;
    redirected = stream;
    return previous;
}

namespace {

// The reason after "Could not load file '<path>': ", or an empty string for
// a failure that has a line of its own.
std::string loadReason(const Failure& failure) {
    switch (failure.what) {
        case Failure::What::folder:
            return "it is a folder";
        case Failure::What::sizeUnknown:
            return "its size could not be determined";
        case Failure::What::tooLong:
            return "it is " + std::to_string(failure.size) +
                   " bytes long, more than the limit of 4294967295 bytes";
        case Failure::What::noMemory:
            return "not enough memory for " + std::to_string(failure.size) + " bytes";
        case Failure::What::shortRead: {
            std::string reason = "read " + std::to_string(failure.got) + " of " +
                                 std::to_string(failure.size) + " bytes";
            if (failure.code != 0) reason += ": " + systemErrorText(failure.code);
            return reason;
        }
        default:
            return std::string();
    }
}

}  // namespace

void report(const Failure& failure) {
    const std::string path = shown(failure.path);
    switch (failure.what) {
        case Failure::What::none:
            return;
        case Failure::What::notOpened:
            console() << "ERROR: Could not open file '" << path << "'\n";
            return;
        case Failure::What::invalidArchive:
            console() << "ERROR: Invalid archive '" << path << "': " << failure.detail << "\n";
            return;
        case Failure::What::folderNotMade:
            console() << "ERROR: Could not make folder '" << path << "': "
                      << (failure.code == 0 ? "it exists and is not a folder"
                                            : systemErrorText(failure.code))
                      << "\n";
            return;
        default:
            console() << "ERROR: Could not load file '" << path << "': " << loadReason(failure)
                      << "\n";
    }
}

bool reportOpening(const std::string& path, const Failure& failure) {
    const std::string named = displayedPath(path);
    if (failure.failed() && failure.what != Failure::What::invalidArchive) {
        report(failure);
        Failure notOpened;
        notOpened.what = Failure::What::notOpened;
        notOpened.path = named;
        report(notOpened);
        return false;
    }
    console() << "Opened file " << shown(named) << "\n";
    report(failure);
    return !failure.failed();
}

bool openConsole() {
    bool outputClosed = false;
    for (int fd = 0; fd <= 2; ++fd) {
        const Standard found = fillStandardDescriptor(fd);
        if (found == Standard::unfillable) return false;
        if (fd == 1 && found == Standard::filled) outputClosed = true;
    }
    static ConsoleBuffer buffer;
    consoleBuffer = &buffer;
    if (outputClosed) buffer.discard();
    originalBuffer = std::cout.rdbuf(&buffer);
    if (outputIsTerminal()) {
        // Someone is watching: every piece as soon as it is printed, so that
        // a run that waits on a slow input shows where it is.
        std::cout << std::unitbuf;
    }
    // A tool's run, with its console's writes ready to take their turn with
    // a status line.
    StatusLine::permit();
    return true;
}

bool closeConsole() {
    std::cout.flush();
    if (consoleBuffer == nullptr) return !std::cout.bad();
    const bool failed = consoleBuffer->failed();
    const int failure = consoleBuffer->failure();
    std::cout.rdbuf(originalBuffer);
    consoleBuffer = nullptr;
    if (!failed) return true;
    std::fprintf(stderr, "ERROR: Could not write to standard output: %s\n",
                 outputErrorText(failure).c_str());
    std::fflush(stderr);
    return false;
}

const FileIdentity* consoleFile() {
    static bool known = false;
    static bool regular = false;
    static FileStatus output;
    if (!known) {
        known = true;
        regular = standardOutputStatus(output) && output.kind == FileKind::regular;
    }
    return regular ? &output.identity : nullptr;
}

bool refusedAsConsole(const std::string& path, const FileReplacement& replacement) {
    const FileIdentity* const output = consoleFile();
    if (output == nullptr || !replacement.hadFile() ||
        replacement.previous().kind != FileKind::regular ||
        replacement.previous().identity != *output) {
        return false;
    }
    console() << "ERROR: Refusing to write '" << shownPath(path) << "': " << kConsoleRefusal << "\n";
    return true;
}

std::string shownPath(const std::string& path) { return shown(displayedPath(path)); }

std::string shownPath(const std::string& folderArg, const std::string& name) {
    return shown(displayedPath(folderArg) + name);
}
