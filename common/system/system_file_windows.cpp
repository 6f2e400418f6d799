// The Windows half of the file layer: handles opened through the wide API
// (every path is UTF-8 inside the tools, see windows_text.h), ReadFile and
// WriteFile at explicit positions, and file identities from the volume's
// 128-bit file ids.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include <aclapi.h>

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
// A file this process makes is its own: it may always change its access list.
constexpr OpenKind kCreating{GENERIC_READ | GENERIC_WRITE | WRITE_DAC | READ_CONTROL, CREATE_NEW};
constexpr OpenKind kWritingExisting{GENERIC_WRITE, OPEN_EXISTING};
constexpr OpenKind kCreatingForWriting{GENERIC_WRITE, CREATE_NEW};
constexpr OpenKind kKinds[] = {kReading, kWriting, kCreating, kWritingExisting,
                               kCreatingForWriting};
enum { kRead, kWrite, kCreate, kWriteExisting, kCreateForWriting };

// True when the open `handle` is a symbolic link itself (opened with
// FILE_FLAG_OPEN_REPARSE_POINT); `folder`, when given, tells whether it is
// a folder link, which only RemoveDirectoryW removes.
bool isSymbolicLink(HANDLE handle, bool* folder = nullptr) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    const bool link = GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
                      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                      tag.ReparseTag == IO_REPARSE_TAG_SYMLINK;
    if (folder != nullptr) *folder = link && (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return link;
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

std::string finalPath(const std::string& path) {
    const std::wstring wide = systemPath(path);
    if (wide.empty()) return std::string();
    const HANDLE handle = CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::string();
    std::string reached = finalPathOf(handle);
    CloseHandle(handle);
    // "\\?\C:\..." and "\\?\UNC\server\...", short enough to go without.
    if (reached.compare(0, 4, "\\\\?\\") == 0 && reached.size() - 4 < MAX_PATH) {
        if (reached.compare(4, 4, "UNC\\") == 0) return "\\" + reached.substr(7);
        if (reached.size() >= 7 && reached[5] == ':' && reached[6] == '\\') return reached.substr(4);
    }
    return reached;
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

namespace {

// The attributes that a replaced file keeps; read-only is left out (no
// file that may not be written is replaced), and those that only the file
// system sets (compressed, sparse, a reparse point...).
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// A security descriptor whose access list grants this process's user, and
// nobody else, everything, inheriting nothing from the folder: a file made
// with it, or given it, is its owner's alone.
class PrivateSecurity {
public:
    PrivateSecurity() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user_.resize(size);
        const bool known =
            size != 0 && GetTokenInformation(token, TokenUser, user_.data(), size, &size);
        CloseHandle(token);
        if (!known) return;
        PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
        acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
        ACL* acl = reinterpret_cast<ACL*>(acl_.data());
        ready_ = InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) &&
                 AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) &&
                 InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
                 SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
                 SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
        attributes_ = SECURITY_ATTRIBUTES{sizeof attributes_, &descriptor_, FALSE};
    }

    // For CreateFileW; null where it could not be made.
    SECURITY_ATTRIBUTES* attributes() { return ready_ ? &attributes_ : nullptr; }
    ACL* acl() { return ready_ ? reinterpret_cast<ACL*>(acl_.data()) : nullptr; }

private:
    std::vector<unsigned char> user_;  // a TOKEN_USER, whose SID the list names
    std::vector<unsigned char> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
    bool ready_ = false;
};

PrivateSecurity& privateSecurity() {
    static PrivateSecurity security;
    return security;
}

// POSIX permission bits that give the group and others nothing: a file
// kept for its owner alone. 0 is what Windows files have, and asks nothing.
bool privateMode(uint32_t mode) { return mode != 0 && (mode & 077) == 0; }

}  // namespace

// Copies each named stream of the file `old` into a stream of the same name
// of the file `fresh`; a stream that cannot be read or written is left out,
// and so are all of them where the file system has none (wine).
void copyNamedStreams(HANDLE old, HANDLE fresh) {
    std::vector<unsigned char> list(64 << 10);
    if (!GetFileInformationByHandleEx(old, FileStreamInfo, list.data(),
                                      static_cast<DWORD>(list.size()))) {
        return;
    }
    const std::wstring from = wideText(finalPathOf(old));
    const std::wstring to = wideText(finalPathOf(fresh));
    if (from.empty() || to.empty()) return;
    std::vector<char> chunk(64 << 10);
    for (std::size_t at = 0;;) {
        const auto* entry = reinterpret_cast<const FILE_STREAM_INFO*>(list.data() + at);
        const std::wstring name(entry->StreamName, entry->StreamNameLength / sizeof(wchar_t));
        if (name != L"::$DATA" && !name.empty()) {
            const HANDLE source = CreateFileW((from + name).c_str(), GENERIC_READ, kShareAll, nullptr,
                                              OPEN_EXISTING, 0, nullptr);
            const HANDLE target = source == INVALID_HANDLE_VALUE
                                      ? INVALID_HANDLE_VALUE
                                      : CreateFileW((to + name).c_str(), GENERIC_WRITE, kShareAll,
                                                    nullptr, CREATE_ALWAYS, 0, nullptr);
            DWORD got = 0;
            DWORD put = 0;
            while (target != INVALID_HANDLE_VALUE &&
                   ReadFile(source, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) &&
                   got > 0 && WriteFile(target, chunk.data(), got, &put, nullptr) && put == got) {
            }
            if (target != INVALID_HANDLE_VALUE) CloseHandle(target);
            if (source != INVALID_HANDLE_VALUE) CloseHandle(source);
        }
        if (entry->NextEntryOffset == 0) break;
        at += entry->NextEntryOffset;
    }
}

// A file given bits that make it private gets the private access list
// (a new file private while it replaces a file, or again after a refused
// rename); no other bits mean anything here.
bool SystemFile::setMode(uint32_t mode) {
    if (!privateMode(mode)) return true;
    ACL* acl = privateSecurity().acl();
    if (acl == nullptr) return true;  // as private as the system let the file be made
    const DWORD code = SetSecurityInfo(handleOf(handle_), SE_FILE_OBJECT,
                                       DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                       nullptr, nullptr, acl, nullptr);
    if (code == ERROR_SUCCESS) return true;
    error_ = static_cast<int>(code);
    return false;
}

// An owner is given only by a privilege that a run should not lean on: a
// file of another owner is copied over, and keeps its owner, as on POSIX
// systems a file whose owner this process may not give.
bool SystemFile::setOwner(const FileStatus&, SystemFile& oldFile) {
    const HANDLE old = ReOpenFile(handleOf(oldFile.handle_), READ_CONTROL, kShareAll, 0);
    if (old == INVALID_HANDLE_VALUE) return true;
    PSID oldOwner = nullptr;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR oldDescriptor = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const bool known =
        GetSecurityInfo(old, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &oldOwner, nullptr,
                        nullptr, nullptr, &oldDescriptor) == ERROR_SUCCESS &&
        GetSecurityInfo(handleOf(handle_), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                        nullptr, nullptr, nullptr, &descriptor) == ERROR_SUCCESS;
    const bool same = !known || EqualSid(oldOwner, owner);
    if (oldDescriptor != nullptr) LocalFree(oldDescriptor);
    if (descriptor != nullptr) LocalFree(descriptor);
    CloseHandle(old);
    if (!same) error_ = ERROR_INVALID_OWNER;
    return same;
}

// The old file's attributes, named streams and access list: the access
// list as it stands, its own entries and whether it takes those of the
// folder (which is the new file's folder too), given last, once the new
// file needs no more access of its own. Each is left out where the system
// does not tell it or does not allow it.
void SystemFile::copyAttributes(SystemFile& from) {
    const HANDLE old = ReOpenFile(handleOf(from.handle_), FILE_READ_ATTRIBUTES | READ_CONTROL,
                                  kShareAll, 0);
    if (old == INVALID_HANDLE_VALUE) return;
    FILE_BASIC_INFO basic{};
    FILE_BASIC_INFO mine{};
    if (GetFileInformationByHandleEx(old, FileBasicInfo, &basic, sizeof basic) &&
        GetFileInformationByHandleEx(handleOf(handle_), FileBasicInfo, &mine, sizeof mine)) {
        FILE_BASIC_INFO wanted{};  // times of 0 stay as they are
        wanted.FileAttributes = (mine.FileAttributes & ~kKeptAttributes) |
                                (basic.FileAttributes & kKeptAttributes);
        if (wanted.FileAttributes == 0) wanted.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(handleOf(handle_), FileBasicInfo, &wanted, sizeof wanted);
    }
    copyNamedStreams(old, handleOf(handle_));
    ACL* acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(old, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                        nullptr, &descriptor) == ERROR_SUCCESS) {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        const bool protectedList = GetSecurityDescriptorControl(descriptor, &control, &revision) &&
                                   (control & SE_DACL_PROTECTED) != 0;
        SetSecurityInfo(handleOf(handle_), SE_FILE_OBJECT,
                        DACL_SECURITY_INFORMATION | (protectedList ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                   : UNPROTECTED_DACL_SECURITY_INFORMATION),
                        nullptr, nullptr, acl, nullptr);
        LocalFree(descriptor);
    }
    CloseHandle(old);
}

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

bool SystemFile::freeFiles(uint64_t& files) {
    files = UINT64_MAX;  // Windows tells no count of the files a volume may still hold
    return true;
}

bool SystemFile::freeRoom(uint64_t& bytes, uint64_t& block) {
    // The room in the folder that the file is in, as the system names it:
    // that is the file system the file is on, a volume mounted on a folder
    // (or, under wine, a Unix mount below a drive) too.
    const std::string reached = finalPathOf(handleOf(handle_));
    const std::size_t cut = reached.find_last_of('\\');
    if (cut == std::string::npos) return false;
    const std::wstring folder = wideText(reached.substr(0, cut + 1));
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return false;
    bytes = available.QuadPart;
    // The cluster size of the volume (its root's), or a common one where
    // it is not told.
    block = 4096;
    std::wstring root(folder.size() + 1, L'\0');
    DWORD sectorsPerCluster = 0;
    DWORD bytesPerSector = 0;
    DWORD freeClusters = 0;
    DWORD clusters = 0;
    if (GetVolumePathNameW(folder.c_str(), &root[0], static_cast<DWORD>(root.size())) &&
        GetDiskFreeSpaceW(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters,
                          &clusters) &&
        sectorsPerCluster != 0 && bytesPerSector != 0) {
        block = static_cast<uint64_t>(sectorsPerCluster) * bytesPerSector;
    }
    return true;
}

void failWritesPastTheSizeLimit() {}

uint64_t fileSizeLimit() { return UINT64_MAX; }

std::size_t openFileLimit() { return SIZE_MAX; }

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

bool SystemFile::openWith(const std::string& name, int how, uint32_t mode,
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
    // A new file made private is its owner's alone from the start.
    SECURITY_ATTRIBUTES* security =
        kind.disposition == CREATE_NEW && privateMode(mode) ? privateSecurity().attributes() : nullptr;
    const HANDLE handle = CreateFileW(wide.c_str(), kind.access, kShareAll, security,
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
    bool folderLink = false;
    const bool link = isSymbolicLink(itself, &folderLink);
    CloseHandle(itself);
    if (!link) return openWith(path, kWriteExisting) ? LinkRound::opened : LinkRound::failed;
    // A link to a folder is removed as a folder is (DeleteFileW refuses it).
    const bool removed = folderLink ? RemoveDirectoryW(wide.c_str()) : DeleteFileW(wide.c_str());
    if (!removed && GetLastError() != ERROR_FILE_NOT_FOUND) {
        fail();
        return LinkRound::failed;
    }
    return LinkRound::again;
}

bool SystemFile::create(const std::string& path, uint32_t mode) {
    return openWith(path, kCreate, mode);
}

bool SystemFile::createIn(const SystemFolder& folder, const std::string& name, uint32_t mode) {
    return openWith(name, kCreate, mode, &folder);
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

// What a file handle reaches that gives no file information (standard
// output as wine hands it over from a Unix descriptor): the file at the
// handle's final path, opened anew, or else its file id and standard
// information, the volume unknown where the system gives it as 0.
bool statusWithoutInformation(HANDLE handle, FileStatus& status) {
    const std::string path = finalPathOf(handle);
    const std::wstring wide = path.empty() ? std::wstring() : systemPath(path);
    if (!wide.empty()) {
        const HANDLE opened = CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (opened != INVALID_HANDLE_VALUE) {
            const bool known = statusOf(opened, status);
            CloseHandle(opened);
            if (known) return true;
        }
    }
    FILE_ID_INFO idInfo{};
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(handle, FileIdInfo, &idInfo, sizeof idInfo) ||
        !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
        return false;
    }
    status = FileStatus{};
    status.kind = standard.Directory ? FileKind::folder : FileKind::regular;
    status.size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
    status.links = standard.NumberOfLinks;
    unsigned char id[16] = {};
    std::copy(idInfo.FileId.Identifier, idInfo.FileId.Identifier + 16, id);
    status.identity = identityFromId(idInfo.VolumeSerialNumber, id, [] { return std::string(); });
    status.identity.volumeUnknown = idInfo.VolumeSerialNumber == 0;
    return true;
}

bool standardOutputStatus(FileStatus& status) {
    const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return false;
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_DISK) {
        return statusOf(handle, status) || statusWithoutInformation(handle, status);
    }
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

int64_t SystemFile::writePartsOnce(uint64_t position, const Part* parts, std::size_t count,
                                   uint64_t skip) {
    // No gathered write for a file opened as these are: the parts are
    // joined, up to a MiB, and written with one call.
    constexpr uint64_t kJoined = 1u << 20;
    const uint64_t first = parts[0].count - skip;
    if (first >= kJoined || count == 1) {
        return writeOnce(&position, parts[0].bytes + skip, std::min(first, kMaxTransfer));
    }
    uint64_t total = first;
    std::size_t used = 1;
    while (used < count && total + parts[used].count <= kJoined) total += parts[used++].count;
    std::unique_ptr<char[]> joined(new (std::nothrow) char[static_cast<std::size_t>(total)]);
    if (!joined) return writeOnce(&position, parts[0].bytes + skip, first);
    std::memcpy(joined.get(), parts[0].bytes + skip, static_cast<std::size_t>(first));
    uint64_t at = first;
    for (std::size_t i = 1; i < used; ++i) {
        std::memcpy(joined.get() + at, parts[i].bytes, static_cast<std::size_t>(parts[i].count));
        at += parts[i].count;
    }
    return writeOnce(&position, joined.get(), total);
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
