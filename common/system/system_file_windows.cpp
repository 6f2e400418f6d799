// The Windows half of the file layer: handles opened through the wide API
// (every path is UTF-8 inside the tools, see windows_text.h), ReadFile and
// WriteFile at explicit positions, and file identities from the volume's
// 128-bit file ids.
#include <algorithm>
#include <system_error>

#include "byte_copier.h"
#include "path_text.h"
#include "system_file.h"
#include "windows_api.h"
#include "windows_text.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handleOf(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

OVERLAPPED at(uint64_t position) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(position >> 32);
    return where;
}

// The code that the system gives for an open stopped by a symbolic link
// (ERROR_STOPPED_ON_SYMLINK, which mingw-w64's headers lack).
constexpr int kStoppedOnLink = 681;

// The longest path the wide API takes, in characters, its NUL counted.
constexpr std::size_t kLongestPath = 32767;

bool inRawNamespace(const std::wstring& wide) {
    return wide.size() >= 4 && wide[0] == L'\\' && wide[1] == L'\\' &&
           (wide[2] == L'?' || wide[2] == L'.') && wide[3] == L'\\';
}


// The path the system resolves an open file to, in UTF-8; empty when it
// cannot tell.
std::string finalPathOf(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    for (int round = 0; round < 2; ++round) {
        const DWORD length = GetFinalPathNameByHandleW(
            handle, &path[0], static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
        if (length == 0) return std::string();
        if (length < path.size()) {
            path.resize(length);
            return utf8Text(path);
        }
        path.resize(length + 1);
    }
    return std::string();
}

// What a handle reaches; false when the system gives no file information.
bool statusOf(HANDLE handle, FileStatus& status) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return false;
    status = FileStatus{};
    status.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::folder
                                                                          : FileKind::regular;
    status.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    status.links = info.nNumberOfLinks;
    status.mode = 0;
    // The 128-bit file id where the file system has one (ReFS needs all of
    // it), otherwise the 64-bit file index.
    uint64_t volume = info.dwVolumeSerialNumber;
    unsigned char id[16] = {};
    FILE_ID_INFO idInfo{};
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &idInfo, sizeof idInfo)) {
        volume = idInfo.VolumeSerialNumber;
        std::copy(idInfo.FileId.Identifier, idInfo.FileId.Identifier + 16, id);
    } else {
        const uint64_t index =
            (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        for (int i = 0; i < 8; ++i) id[i] = static_cast<unsigned char>(index >> (8 * i));
    }
    status.identity = identityFromId(volume, id, [handle] { return finalPathOf(handle); });
    return true;
}

// Devices and pipes have no file information: no identity, no size; each
// handle is then only itself.
FileStatus streamStatus(HANDLE handle, DWORD type) {
    FileStatus status;
    if (type == FILE_TYPE_PIPE) status.kind = FileKind::pipe;
    status.identity.volume = UINT64_MAX;
    status.identity.index = reinterpret_cast<uintptr_t>(handle);
    return status;
}

// How each kind of open asks for the file.
struct OpenKind {
    DWORD access;
    DWORD disposition;
};
constexpr OpenKind kReading{GENERIC_READ, OPEN_EXISTING};
constexpr OpenKind kWriting{GENERIC_WRITE, OPEN_ALWAYS};
constexpr OpenKind kCreating{GENERIC_READ | GENERIC_WRITE, CREATE_NEW};
constexpr OpenKind kWritingExisting{GENERIC_WRITE, OPEN_EXISTING};
constexpr OpenKind kCreatingForWriting{GENERIC_WRITE, CREATE_NEW};
constexpr OpenKind kKinds[] = {kReading, kWriting, kCreating, kWritingExisting,
                               kCreatingForWriting};
enum { kRead, kWrite, kCreate, kWriteExisting, kCreateForWriting };

// True when the open `handle` is a symbolic link itself (opened with
// FILE_FLAG_OPEN_REPARSE_POINT).
bool isSymbolicLink(HANDLE handle) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    return GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
           (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           tag.ReparseTag == IO_REPARSE_TAG_SYMLINK;
}

}  // namespace

// The full path that Windows makes of `wide`: the current folder, of the
// drive the path names if it names one, put in front of a relative path,
// "." and ".." resolved, "/" turned into "\". Empty when it cannot be had.
std::wstring fullPath(const std::wstring& wide) {
    // The needed size can grow between the two calls if the current folder
    // changes; a second round settles it.
    DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    for (int round = 0; round < 2 && needed != 0; ++round) {
        std::wstring full(needed, L'\0');
        const DWORD written = GetFullPathNameW(wide.c_str(), needed, &full[0], nullptr);
        if (written == 0) break;
        if (written < needed) {
            full.resize(written);
            return full;
        }
        needed = written;
    }
    return std::wstring();
}

std::wstring systemPath(const std::string& path) {
    std::wstring wide = wideText(path);
    if (inRawNamespace(wide)) return wide.size() < kLongestPath ? wide : std::wstring();
    const std::wstring full = fullPath(wide);
    // A path that cannot be resolved goes as it is: the system names the fault.
    if (full.empty()) return wide.size() < kLongestPath ? wide : std::wstring();
    if (wide.size() < MAX_PATH && full.size() < MAX_PATH) return wide;
    const bool unc = full.size() >= 2 && full[0] == L'\\' && full[1] == L'\\';
    std::wstring prefixed = unc ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
    return prefixed.size() < kLongestPath ? prefixed : std::wstring();
}

std::string displayedPath(const std::string& path) { return codePageFromWide(wideText(path)); }

std::string systemErrorText(int code) { return std::system_category().message(code); }

int outOfMemoryError() { return ERROR_NOT_ENOUGH_MEMORY; }

int noRoomError() { return ERROR_DISK_FULL; }

void SystemFile::fail() { error_ = static_cast<int>(GetLastError()); }

bool SystemFile::notFound() const {
    return error_ == ERROR_FILE_NOT_FOUND || error_ == ERROR_PATH_NOT_FOUND ||
           error_ == ERROR_FILENAME_EXCED_RANGE || error_ == ERROR_INVALID_NAME;
}

bool SystemFile::setMode(uint32_t) { return true; }

bool SystemFile::setOwner(const FileStatus&) { return true; }

void SystemFile::copyAttributes(SystemFile&) {}

Reservation SystemFile::allocate(uint64_t offset, uint64_t length) {
    const HANDLE handle = handleOf(handle_);
    FILE_STANDARD_INFO standard{};
    if (GetFileType(handle) != FILE_TYPE_DISK ||
        !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
        return Reservation::unsupported;
    }
    const uint64_t end = offset + length;
    if (static_cast<uint64_t>(standard.AllocationSize.QuadPart) >= end) {
        return Reservation::reserved;
    }
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(end);
    if (SetFileInformationByHandle(handle, FileAllocationInfo, &allocation, sizeof allocation)) {
        return Reservation::reserved;
    }
    const DWORD code = GetLastError();
    if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL || code == ERROR_FILE_TOO_LARGE) {
        fail();
        return Reservation::failed;
    }
    return Reservation::unsupported;
}

bool SystemFile::sync() {
    const HANDLE handle = handleOf(handle_);
    if (GetFileType(handle) != FILE_TYPE_DISK || FlushFileBuffers(handle)) return true;
    fail();
    return false;
}

bool SystemFile::freeRoom(uint64_t& bytes, uint64_t& block) {
    // The volume's root as the system names it ("\\?\Volume{...}\"), from
    // the file's own path.
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(handleOf(handle_), &path[0],
                                             static_cast<DWORD>(path.size()), VOLUME_NAME_GUID);
    if (length >= path.size()) {
        path.resize(length + 1);
        length = GetFinalPathNameByHandleW(handleOf(handle_), &path[0],
                                           static_cast<DWORD>(path.size()), VOLUME_NAME_GUID);
    }
    if (length == 0 || length >= path.size()) return false;
    path.resize(length);
    const std::size_t root = path.find(L'\\', 4);  // after "\\?\Volume{...}"
    if (root == std::wstring::npos) return false;
    path.resize(root + 1);
    ULARGE_INTEGER available{};
    DWORD sectorsPerCluster = 0;
    DWORD bytesPerSector = 0;
    DWORD freeClusters = 0;
    DWORD clusters = 0;
    if (!GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr) ||
        !GetDiskFreeSpaceW(path.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters,
                           &clusters)) {
        return false;
    }
    bytes = available.QuadPart;
    block = static_cast<uint64_t>(sectorsPerCluster) * bytesPerSector;
    return block != 0;
}

void failWritesPastTheSizeLimit() {}

uint64_t fileSizeLimit() { return UINT64_MAX; }

bool removeFile(const std::string& path) { return DeleteFileW(systemPath(path).c_str()) != 0; }

FolderChain::~FolderChain() = default;

bool FolderChain::start(const std::string& path, int& error) {
    bool exists = false;
    FileStatus status;
    if (!pathStatus(path.empty() ? "." : path, exists, status, error) || !exists ||
        status.kind != FileKind::folder) {
        if (error == 0) error = ERROR_DIRECTORY;
        return false;
    }
    path_ = path.empty() ? "." : path;
    volume_ = status.identity.volume;
    return true;
}

bool FolderChain::enter(const std::string& name, bool& made, int& error) {
    const char last = path_.back();
    const std::string path = path_ + (last == '\\' || last == '/' || last == ':' ? "" : "\\") + name;
    const std::wstring wide = systemPath(path);
    made = !wide.empty() && CreateDirectoryW(wide.c_str(), nullptr) != 0;
    if (made) {
        path_ = path;
        return true;
    }
    error = wide.empty() ? ERROR_FILENAME_EXCED_RANGE : static_cast<int>(GetLastError());
    // Whatever the reason given, a folder that is there is what was wanted.
    bool exists = false;
    FileStatus status;
    int ignored = 0;
    if (pathStatus(path, exists, status, ignored) && exists && status.kind == FileKind::folder) {
        path_ = path;
        volume_ = status.identity.volume;  // a link may lead to another volume
        return true;
    }
    // A file, or a link to none or to a file.
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) error = 0;
    return false;
}

void SystemFile::release() {
    created_ = false;
    if (handle_ != -1) {
        CloseHandle(handleOf(handle_));
        handle_ = -1;
    }
}

bool pathTooLong(const std::string& path) { return systemPath(path).empty(); }

bool SystemFile::openWith(const std::string& name, int how, uint32_t,
                          const SystemFolder* folder) {
    release();
    const std::string path = folder != nullptr ? folder->path() + name : name;
    const std::wstring wide = systemPath(path);
    if (wide.empty()) {
        error_ = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    if (holdsOverlongComponent(wide)) {
        // What Windows answers for such a name; some file systems behind it
        // would take another one in its place.
        error_ = ERROR_INVALID_NAME;
        return false;
    }
    const OpenKind kind = kKinds[how];
    const HANDLE handle = CreateFileW(wide.c_str(), kind.access, kShareAll, nullptr,
                                      kind.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        fail();
        return false;
    }
    // OPEN_ALWAYS reports an existing file through the last error.
    created_ = how == kCreate || how == kCreateForWriting ||
               (how == kWrite && GetLastError() != ERROR_ALREADY_EXISTS);
    handle_ = reinterpret_cast<intptr_t>(handle);
    return true;
}

bool SystemFile::openForReading(const std::string& path) { return openWith(path, kRead); }

bool SystemFile::openForReading(const std::string& path, FileStatus& info) {
    return openForReading(path) && status(info);
}

bool SystemFile::openForWriting(const std::string& path) { return openWith(path, kWrite); }

bool SystemFile::openExisting(const std::string& path) { return openWith(path, kWriteExisting); }

SystemFile::LinkRound SystemFile::replaceLinkRound(const std::string& path) {
    if (openWith(path, kCreateForWriting)) return LinkRound::opened;
    if (error_ != ERROR_FILE_EXISTS && error_ != ERROR_ALREADY_EXISTS) return LinkRound::failed;
    const std::wstring wide = systemPath(path);
    // The name itself, a symbolic link not followed: is it one?
    const HANDLE itself =
        CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (itself == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return LinkRound::again;  // gone meanwhile
        fail();
        return LinkRound::failed;
    }
    const bool link = isSymbolicLink(itself);
    CloseHandle(itself);
    if (!link) return openWith(path, kWriteExisting) ? LinkRound::opened : LinkRound::failed;
    if (!DeleteFileW(wide.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        fail();
        return LinkRound::failed;
    }
    return LinkRound::again;
}

bool SystemFile::create(const std::string& path, uint32_t) { return openWith(path, kCreate); }

bool SystemFile::createIn(const SystemFolder& folder, const std::string& name, uint32_t) {
    return openWith(name, kCreate, 0, &folder);
}

bool SystemFile::openExistingIn(const SystemFolder& folder, const std::string& name) {
    release();
    const std::wstring wide = systemPath(folder.path() + name);
    if (wide.empty()) {
        error_ = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    // The name itself, a symbolic link not followed.
    const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        fail();
        return false;
    }
    if (isSymbolicLink(handle)) {
        CloseHandle(handle);
        error_ = kStoppedOnLink;
        return false;
    }
    handle_ = reinterpret_cast<intptr_t>(handle);
    return true;
}

bool SystemFile::linkAtName() const { return error_ == kStoppedOnLink; }

bool SystemFile::absent() const { return error_ == ERROR_FILE_NOT_FOUND; }

bool SystemFile::duplicate(SystemFile& copy) {
    copy.release();
    HANDLE made = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handleOf(handle_), GetCurrentProcess(), &made, 0,
                         FALSE, DUPLICATE_SAME_ACCESS)) {
        fail();
        return false;
    }
    copy.handle_ = reinterpret_cast<intptr_t>(made);
    return true;
}

SystemFolder::~SystemFolder() {
    if (handle_ != -1) CloseHandle(handleOf(handle_));
}

bool SystemFolder::open(const std::string& path) {
    if (handle_ != -1) CloseHandle(handleOf(handle_));
    handle_ = -1;
    path_ = path;
    const std::wstring wide = systemPath(path.empty() ? "." : path);
    // Held open, the folder cannot be removed or renamed meanwhile.
    const HANDLE handle = wide.empty() ? INVALID_HANDLE_VALUE
                                       : CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error_ = wide.empty() ? ERROR_FILENAME_EXCED_RANGE : static_cast<int>(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        CloseHandle(handle);
        error_ = ERROR_DIRECTORY;
        return false;
    }
    handle_ = reinterpret_cast<intptr_t>(handle);
    return true;
}

int SystemFolder::descriptor() const { return -1; }

bool SystemFolder::entryStatus(const std::string& name, bool& exists, FileStatus& status,
                               int& error) const {
    return linkStatus(path_ + name, exists, status, error);
}

bool SystemFolder::rename(const std::string& from, const std::string& to, int& error) const {
    if (MoveFileExW(systemPath(path_ + from).c_str(), systemPath(path_ + to).c_str(),
                    MOVEFILE_REPLACE_EXISTING)) {
        return true;
    }
    error = static_cast<int>(GetLastError());
    return false;
}

bool SystemFolder::remove(const std::string& name, int& error) const {
    if (DeleteFileW(systemPath(path_ + name).c_str())) return true;
    error = static_cast<int>(GetLastError());
    return false;
}

bool SystemFolder::appendOnly() const { return false; }

namespace {

// `flags`: FILE_FLAG_OPEN_REPARSE_POINT to stop at a symbolic link.
bool probe(const std::string& path, DWORD flags, bool& exists, FileStatus& status, int& error) {
    exists = false;
    const std::wstring wide = systemPath(path);
    if (wide.empty()) {
        error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    if (holdsOverlongComponent(wide)) {
        error = ERROR_INVALID_NAME;
        return false;
    }
    // Neither read nor write access: a folder opens too, and nothing waits.
    const HANDLE handle = CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = static_cast<int>(GetLastError());
        return error == ERROR_FILE_NOT_FOUND;
    }
    exists = true;
    const DWORD type = GetFileType(handle);
    if (type != FILE_TYPE_DISK || !statusOf(handle, status)) status = streamStatus(handle, type);
    if (flags != 0 && isSymbolicLink(handle)) status.kind = FileKind::link;
    CloseHandle(handle);
    return true;
}

}  // namespace

bool pathStatus(const std::string& path, bool& exists, FileStatus& status, int& error) {
    return probe(path, 0, exists, status, error);
}

bool linkStatus(const std::string& path, bool& exists, FileStatus& status, int& error) {
    return probe(path, FILE_FLAG_OPEN_REPARSE_POINT, exists, status, error);
}

bool standardOutputStatus(FileStatus& status) {
    const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return false;
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_DISK) return statusOf(handle, status);
    status = streamStatus(handle, type);
    return true;
}

bool SystemFile::status(FileStatus& result) {
    const HANDLE handle = handleOf(handle_);
    if (statusOf(handle, result)) return true;
    const DWORD type = GetFileType(handle);
    if (type != FILE_TYPE_DISK) {
        result = streamStatus(handle, type);
        return true;
    }
    fail();
    return false;
}
bool SystemFile::measure(const FileStatus& info, uint64_t& length) {
    switch (GetFileType(handleOf(handle_))) {
        case FILE_TYPE_DISK:
            length = info.size;
            return true;
        case FILE_TYPE_CHAR:  // NUL, CON: seeking to the end finds 0
            length = 0;
            return true;
        default:
            error_ = ERROR_SEEK_ON_DEVICE;
            return false;
    }
}

bool SystemFile::truncate(const FileStatus& info, uint64_t length) {
    if (info.kind != FileKind::regular) return true;
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    if (!SetFileInformationByHandle(handleOf(handle_), FileEndOfFileInfo, &end, sizeof end)) {
        fail();
        return false;
    }
    return true;
}

int64_t SystemFile::readOnce(const uint64_t* position, char* bytes, uint64_t count) {
    OVERLAPPED where = at(position != nullptr ? *position : 0);
    DWORD got = 0;
    if (ReadFile(handleOf(handle_), bytes, static_cast<DWORD>(count), &got,
                 position != nullptr ? &where : nullptr)) {
        return got;
    }
    if (GetLastError() == ERROR_HANDLE_EOF || GetLastError() == ERROR_BROKEN_PIPE) return 0;
    fail();
    return kFailed;
}

int64_t SystemFile::writeOnce(const uint64_t* position, const char* bytes, uint64_t count) {
    OVERLAPPED where = at(position != nullptr ? *position : 0);
    DWORD put = 0;
    if (WriteFile(handleOf(handle_), bytes, static_cast<DWORD>(count), &put,
                  position != nullptr ? &where : nullptr)) {
        return put;
    }
    fail();
    return kFailed;
}

bool SystemFile::close() {
    if (handle_ == -1) return true;
    const bool closed = CloseHandle(handleOf(handle_)) != 0;
    if (!closed) fail();
    handle_ = -1;
    return closed;
}


bool ByteCopier::kernelCopy(SystemFile&, uint64_t, SystemFile&, const uint64_t*, uint64_t,
                            uint64_t&) {
    return false;  // no such call: the buffer does every copy
}
