#include "replacement.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <random>

#ifdef _WIN32
#include "windows_api.h"
#include "windows_text.h"
#else
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The new file's name: the old one's, the tool's and six random letters or
// digits, within the 255 bytes a name may have.
std::string newFileName(const std::string& target, const char* tool, uint64_t random) {
    static const char kLetters[] =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::size_t slash = target.find_last_of(
#ifdef _WIN32
        "/\\:"
#else
        "/"
#endif
    );
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string base = target.substr(folder.size());
    std::string suffix = std::string(".") + tool + "-";
    for (int i = 0; i < 6; ++i) {
        suffix += kLetters[random % 62];
        random /= 62;
    }
    if (base.size() + suffix.size() > 255) {
        // Cut at the start of a UTF-8 character, so that the name stays text.
        std::size_t cut = 255 - suffix.size();
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
        base.resize(cut);
    }
    return folder + base + suffix;
}

uint64_t randomNumber() {
    static uint64_t state = [] {
        uint64_t seed = static_cast<uint64_t>(
            std::chrono::high_resolution_clock::now().time_since_epoch().count());
        try {
            std::random_device device;
            seed ^= (uint64_t{device()} << 32) ^ device();
        } catch (...) {
            // The clock alone: names are also made unique by the exclusive create.
        }
        return seed;
    }();
    // splitmix64
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The path of the new file that an interruption must remove, if any. Set and
// cleared with the signals held, read by the handler.
char* pendingPath = nullptr;
volatile std::sig_atomic_t pendingSet = 0;

#ifdef _WIN32

// The pending path as the wide API takes it, kept beside pendingPath.
wchar_t* pendingWide = nullptr;

BOOL WINAPI onConsoleEvent(DWORD) {
    if (pendingSet != 0) DeleteFileW(pendingWide);
    return FALSE;  // and the default handling ends the process
}

void watchInterruptions() {
    static bool watching = false;
    if (watching) return;
    watching = true;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

// Nothing to hold on Windows: the console handler runs on a thread of its
// own, and a move is one call.
class SignalsHeld {
public:
    SignalsHeld() {}  // user-provided, so that a guard variable is not "unused"
    ~SignalsHeld() {}
};

#else

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

sigset_t interruptions() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kSignals) sigaddset(&set, signal);
    return set;
}

extern "C" void onInterruption(int signal) {
    if (pendingSet != 0) ::unlink(pendingPath);
    // End as the signal would have ended the run: once this handler returns,
    // the signal raised again is delivered with its default action.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Installs the handler for each signal that is not ignored: a run started
// with SIGINT ignored (in the background) or SIGPIPE ignored keeps it so, and
// then sees a failed write instead.
void watchInterruptions() {
    static bool watching = false;
    if (watching) return;
    watching = true;
    for (int signal : kSignals) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction handling {};
        handling.sa_handler = onInterruption;
        handling.sa_mask = interruptions();
        ::sigaction(signal, &handling, nullptr);
    }
}

// Holds the signals above for its lifetime: one that arrives meanwhile is
// delivered when it ends.
class SignalsHeld {
public:
    SignalsHeld() {
        const sigset_t set = interruptions();
        ::sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};

#endif

void setPending(const std::string& path) {
    watchInterruptions();
    SignalsHeld held;
    pendingSet = 0;
    delete[] pendingPath;
    pendingPath = new char[path.size() + 1];
    std::memcpy(pendingPath, path.c_str(), path.size() + 1);
#ifdef _WIN32
    const std::wstring wide = systemPath(path);
    delete[] pendingWide;
    pendingWide = new wchar_t[wide.size() + 1];
    std::memcpy(pendingWide, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
#endif
    pendingSet = 1;
}

void clearPending() {
    SignalsHeld held;
    pendingSet = 0;
}

#ifdef _WIN32

int lastError() { return static_cast<int>(GetLastError()); }

std::string followLinks(const std::string& path) { return path; }

bool mayNotCreateHere(int error) { return error == ERROR_ACCESS_DENIED; }

bool alreadyExists(int error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }

void keepMode(SystemFile&, const FileStatus&) {}

bool moveOver(const std::string& from, const std::string& to, int& error) {
    if (MoveFileExW(systemPath(from).c_str(), systemPath(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return true;
    }
    error = lastError();
    return false;
}

void removeFile(const std::string& path) { DeleteFileW(systemPath(path).c_str()); }

#else

// The path that `path` leads to once every symbolic link at its end is
// followed (at most 40, as the system allows).
std::string followLinks(std::string path) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
        std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1,
                           '\0');
        ssize_t length = 0;
        for (;;) {
            length = ::readlink(path.c_str(), &target[0], target.size());
            if (length < 0 || static_cast<std::size_t>(length) < target.size()) break;
            target.resize(target.size() * 2);
        }
        if (length <= 0) break;
        target.resize(static_cast<std::size_t>(length));
        if (target[0] == '/') {
            path = target;
        } else {
            const std::size_t slash = path.rfind('/');
            path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + target;
        }
    }
    return path;
}

bool mayNotCreateHere(int error) { return error == EACCES || error == EPERM || error == EROFS; }

bool alreadyExists(int error) { return error == EEXIST; }

// The new file gets the old one's permission bits.
void keepMode(SystemFile& file, const FileStatus& old) { file.setMode(old.mode); }

bool moveOver(const std::string& from, const std::string& to, int& error) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    error = errno;
    return false;
}

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

#endif

}  // namespace

FileReplacement::~FileReplacement() { abandon(); }

bool FileReplacement::openInPlace(const std::string& path) {
    inPlace_ = true;
    if (file_.openForWriting(path) && file_.status(written_)) return true;
    error_ = file_.error();
    file_.close();
    return false;
}

bool FileReplacement::open(const std::string& path) {
    abandon();
    hadFile_ = false;
    inPlace_ = false;
    error_ = 0;
    if (path.empty()) return false;  // names no file: no new one beside it either
    if (!pathStatus(path, hadFile_, previous_, error_)) return false;
    // A device or a pipe is written as it stands; a folder fails here.
    if (hadFile_ && previous_.kind != FileKind::regular) return openInPlace(path);
    target_ = followLinks(path);
    for (int attempt = 0; attempt < 100 && temporary_.empty(); ++attempt) {
        const std::string name = newFileName(target_, tool_, randomNumber());
        // An interruption finds the new file named for removal as soon as it
        // exists.
        SignalsHeld held;
        if (file_.create(name)) {
            temporary_ = name;
            setPending(name);
        } else if (!alreadyExists(file_.error())) {
            break;
        }
    }
    if (temporary_.empty()) {
        error_ = file_.error();
        // No new file may be made in this folder: the old file is written in
        // place, as far as it may be written at all.
        return mayNotCreateHere(error_) && openInPlace(path);
    }
    if (hadFile_) keepMode(file_, previous_);
    if (!file_.status(written_)) {
        error_ = file_.error();
        abandon();
        return false;
    }
    return true;
}

bool FileReplacement::commit() {
    if (inPlace_) {
        const bool closed = file_.close();
        if (!closed) error_ = file_.error();
        return closed;
    }
    if (temporary_.empty()) return false;
    SignalsHeld held;
    bool done = false;
    if (hadFile_ && previous_.links > 1) {
        // Every other name of the old file sees the new bytes: they are
        // copied over the old ones, which are cut to the new length.
        FileStatus fresh;
        SystemFile old;
        FileStatus oldStatus;
        if (file_.status(fresh) && old.openForWriting(target_) && old.status(oldStatus)) {
            ByteCopier copier;
            const CopyResult copied = copier.copy(file_, 0, old, 0, fresh.size);
            done = copied.ok() && old.truncate(oldStatus, fresh.size) && old.close();
            if (!done) error_ = copied.error != 0 ? copied.error : old.error();
        } else {
            error_ = old.error() != 0 ? old.error() : file_.error();
        }
        if (done) abandon();
        return done;
    }
    if (!file_.close()) {
        error_ = file_.error();
    } else if (moveOver(temporary_, target_, error_)) {
        pendingSet = 0;
        temporary_.clear();
        done = true;
    }
    if (!done) abandon();
    return done;
}

void FileReplacement::abandon() {
    if (temporary_.empty()) {
        file_.close();
        return;
    }
    file_.close();
    removeFile(temporary_);
    clearPending();
    temporary_.clear();
}
