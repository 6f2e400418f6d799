#include <algorithm>
#include <atomic>
#include <string>

#include "interruptions.h"
#include "replacement_platform.h"
#include "windows_api.h"
#include "windows_text.h"

namespace replacement_platform {

namespace {

// The new file that the console handler removes, as the wide API takes its
// path. The handler runs on a thread of its own: it waits while the signals
// are held, and even so reads nothing that is ever freed or moved, only this
// buffer, and only while `pendingSet` says that it holds a whole path.
wchar_t pendingPath[32768];
std::atomic<bool> pendingSet{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler's thread reads it");

void removePending() {
    if (pendingSet.load()) DeleteFileW(pendingPath);
}

}  // namespace

const char kFolderSeparators[] = "/\\:";

const bool kOpenFileBlocksRename = true;

void setPending(const SystemFolder& folder, const std::string& name) {
    interruptions::addStep(removePending);
    const std::wstring path = systemPath(folder.path() + name);
    pendingSet.store(false);
    // systemPath() is empty for a path too long for the wide API, which no
    // file was made at.
    if (path.empty() || path.size() >= sizeof pendingPath / sizeof pendingPath[0]) return;
    std::copy(path.begin(), path.end(), pendingPath);
    pendingPath[path.size()] = L'\0';
    pendingSet.store(true);
}

void clearPending() { pendingSet.store(false); }

// The file that the path reaches, as the system resolves it, where that is
// not the name at the end of the path in the folder that the path reaches:
// a link at its end (a symbolic link, or one that the system follows as
// such, as wine does a Unix one). The path as it is otherwise, or where the
// system does not tell.
std::string followLinks(const std::string& path) {
    const std::string reached = finalPath(path);
    if (reached.empty()) return path;
    const std::size_t cut = path.find_last_of(kFolderSeparators);
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    std::string folder = finalPath(cut == std::string::npos ? "." : path.substr(0, cut + 1));
    if (folder.empty() || name.empty()) return path;
    if (folder.back() != '\\') folder += '\\';
    // Names are compared as the file system compares them, without regard to case.
    const std::wstring named = wideText(folder + name);
    const std::wstring found = wideText(reached);
    if (CompareStringOrdinal(named.c_str(), static_cast<int>(named.size()), found.c_str(),
                             static_cast<int>(found.size()), TRUE) == CSTR_EQUAL) {
        return path;
    }
    return reached;
}

bool mayNotCreateHere(int error) { return error == ERROR_ACCESS_DENIED; }

bool alreadyExists(int error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }

bool renameRefused(int error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
           error == ERROR_NOT_SAME_DEVICE;
}

}  // namespace replacement_platform
