#include <csignal>
#include <cstring>

#include "replacement_platform.h"
#include "windows_api.h"
#include "windows_text.h"

namespace replacement_platform {

namespace {

volatile std::sig_atomic_t pendingSet = 0;

// The path of the new file that an interruption must remove, as the wide API
// takes it. Set before pendingSet, read by the console handler.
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

int lastError() { return static_cast<int>(GetLastError()); }

}  // namespace

const char kFolderSeparators[] = "/\\:";

// The console handler runs on a thread of its own, and a move is one call:
// nothing to hold.
void holdInterruptions() {}
void releaseInterruptions() {}

void setPending(const std::string& path) {
    watchInterruptions();
    pendingSet = 0;
    const std::wstring wide = systemPath(path);
    delete[] pendingWide;
    pendingWide = new wchar_t[wide.size() + 1];
    std::memcpy(pendingWide, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    pendingSet = 1;
}

void clearPending() { pendingSet = 0; }

std::string followLinks(const std::string& path) { return path; }

bool mayNotCreateHere(int error) { return error == ERROR_ACCESS_DENIED; }

bool alreadyExists(int error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }

bool renameRefused(int error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
           error == ERROR_NOT_SAME_DEVICE;
}

bool moveOver(const std::string& from, const std::string& to, int& error) {
    if (MoveFileExW(systemPath(from).c_str(), systemPath(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return true;
    }
    error = lastError();
    return false;
}


}  // namespace replacement_platform
