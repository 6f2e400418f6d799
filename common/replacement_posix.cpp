#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "replacement_platform.h"
#include "status_line.h"

namespace replacement_platform {

namespace {

// The path of the new file that an interruption must remove, if any. Set and
// cleared with the signals held, read by the handler.
char* pendingPath = nullptr;
volatile std::sig_atomic_t pendingSet = 0;

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

sigset_t interruptions() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kSignals) sigaddset(&set, signal);
    return set;
}

extern "C" void onInterruption(int signal) {
    if (pendingSet != 0) ::unlink(pendingPath);
    eraseStatusLineAtInterruption();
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

int holdDepth = 0;
sigset_t beforeHold;

}  // namespace

const char kFolderSeparators[] = "/";

void holdInterruptions() {
    if (holdDepth++ > 0) return;
    const sigset_t set = interruptions();
    ::sigprocmask(SIG_BLOCK, &set, &beforeHold);
}

void releaseInterruptions() {
    if (--holdDepth == 0) ::sigprocmask(SIG_SETMASK, &beforeHold, nullptr);
}

void setPending(const std::string& path) {
    watchInterruptions();
    holdInterruptions();
    pendingSet = 0;
    delete[] pendingPath;
    pendingPath = new char[path.size() + 1];
    std::memcpy(pendingPath, path.c_str(), path.size() + 1);
    pendingSet = 1;
    releaseInterruptions();
}

void clearPending() {
    holdInterruptions();
    pendingSet = 0;
    releaseInterruptions();
}

std::string followLinks(const std::string& link) {
    std::string path = link;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {};
        // A missing file also ends the walk: a dangling link yields the name it points to.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
        std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1,
                           '\0');
        ssize_t length = 0;
        for (;;) {
            length = ::readlink(path.c_str(), &target[0], target.size());
            // readlink cuts a long target silently, so a full buffer may hold only part of it and
            // is doubled.
            if (length < 0 || static_cast<std::size_t>(length) < target.size()) break;
            target.resize(target.size() * 2);
        }
        if (length <= 0) break;
        target.resize(static_cast<std::size_t>(length));
        if (target[0] == '/') {
            path = target;
        } else {
            // A relative target counts from the link's own folder: "a/b" leading to "c" gives
            // "a/c".
            const std::size_t slash = path.rfind('/');
            path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + target;
        }
    }
    return path;
}

bool mayNotCreateHere(int error) { return error == EACCES || error == EPERM || error == EROFS; }

bool alreadyExists(int error) { return error == EEXIST; }

bool renameRefused(int error) {
    return error == EPERM || error == EACCES || error == EBUSY || error == EXDEV;
}

bool moveOver(const std::string& from, const std::string& to, int& error) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    error = errno;
    return false;
}


}  // namespace replacement_platform
