#include <string>

#include "interruptions.h"
#include "replacement_platform.h"
#include "windows_api.h"
#include "windows_text.h"

namespace replacement_platform {

namespace {

// The new file that the console handler removes, as the wide API takes its
// path; changed only with the signals held, which the handler waits for.
std::wstring pendingPath;
bool pendingSet = false;

void removePending() {
    if (pendingSet) DeleteFileW(pendingPath.c_str());
}

}  // namespace

const char kFolderSeparators[] = "/\\:";

void setPending(const SystemFolder& folder, const std::string& name) {
    interruptions::addStep(removePending);
    pendingPath = systemPath(folder.path() + name);
    pendingSet = true;
}

void clearPending() { pendingSet = false; }

std::string followLinks(const std::string& path) { return path; }

bool mayNotCreateHere(int error) { return error == ERROR_ACCESS_DENIED; }

bool alreadyExists(int error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }

bool renameRefused(int error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
           error == ERROR_NOT_SAME_DEVICE;
}

}  // namespace replacement_platform
