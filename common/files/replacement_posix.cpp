#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "replacement_platform.h"
#include "interruptions.h"

namespace replacement_platform {

namespace {

// The new file that a signal ending the run removes: its folder's
// descriptor and its name (at most 255 bytes), changed only with the
// signals held.
int pendingFolder = -1;
char pendingName[256];
volatile std::sig_atomic_t pendingSet = 0;

void removePending() {
    if (pendingSet != 0) ::unlinkat(pendingFolder, pendingName, 0);
}

}  // namespace

const char kFolderSeparators[] = "/";

const bool kOpenFileBlocksRename = false;

void setPending(const SystemFolder& folder, const std::string& name) {
    interruptions::addStep(removePending);
    pendingSet = 0;
    if (name.size() >= sizeof pendingName) return;  // no such name is made
    std::memcpy(pendingName, name.c_str(), name.size() + 1);
    pendingFolder = folder.descriptor();
    pendingSet = 1;
}

void clearPending() { pendingSet = 0; }

std::string followLinks(const std::string& link) {
    std::string path = link;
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

bool renameRefused(int error) {
    return error == EPERM || error == EACCES || error == EBUSY || error == EXDEV;
}

}  // namespace replacement_platform
