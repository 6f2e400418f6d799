// What the Windows build does where Windows itself differs from POSIX: the
// console's Ctrl-C during a copy over the old output, what a replaced file
// keeps, a symbolic link at the output's path, standard output as a file,
// the free room before a copy over the old file. Run under wine in CI; wine's
// own limits are named where a case cannot run there.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.h"
#include "windows_api.h"

#include <aclapi.h>
#include <sddl.h>

using namespace testing_support;

namespace {

std::wstring wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// The size of the file at `path` as its folder tells it, without opening it;
// UINT64_MAX when nothing is there.
uint64_t sizeOf(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return UINT64_MAX;
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// A tool started and left running, its standard output and error in a file
// (or its standard output into `output`, an inheritable handle, and its
// standard error in the file); it shares this process's console.
class Started {
public:
    Started(const std::string& program, const std::vector<std::string>& args,
            const std::string& cwd, HANDLE output = nullptr)
        : out_(scratch_ / "stdout") {
        std::wstring line = L"\"" + wide(program) + L"\"";
        for (const std::string& arg : args) line += L" \"" + wide(arg) + L"\"";
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        const HANDLE out = CreateFileW(wide(out_).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                       &inherit, CREATE_ALWAYS, 0, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = INVALID_HANDLE_VALUE;
        startup.hStdOutput = output != nullptr ? output : out;
        startup.hStdError = out;
        PROCESS_INFORMATION info{};
        std::vector<wchar_t> mutableLine(line.begin(), line.end());
        mutableLine.push_back(L'\0');
        if (CreateProcessW(wide(program).c_str(), mutableLine.data(), nullptr, nullptr, TRUE, 0,
                           nullptr, wide(cwd).c_str(), &startup, &info)) {
            process_ = info.hProcess;
            CloseHandle(info.hThread);
        }
        CloseHandle(out);
    }
    ~Started() {
        if (process_ == nullptr) return;
        if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
        WaitForSingleObject(process_, INFINITE);
        CloseHandle(process_);
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    bool started() const { return process_ != nullptr; }
    bool running() const { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
    // Its exit code once it ended within `seconds` (the low byte, as a shell
    // sees it); -1 otherwise.
    long exitCode(int seconds) {
        if (WaitForSingleObject(process_, static_cast<DWORD>(seconds) * 1000) != WAIT_OBJECT_0) {
            return -1;
        }
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        return static_cast<long>(code & 0xFF);
    }
    std::string out() const { return readBytes(out_); }

private:
    TempDir scratch_;
    std::string out_;
    HANDLE process_ = nullptr;
};

bool underWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The Unix path of a Windows one, as wine tells it; the path itself
// elsewhere.
std::string unixPath(const std::string& path) {
    using Convert = char*(CDECL*)(LPCWSTR);
    const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (convert == nullptr) return path;
    char* converted = convert(wide(path).c_str());
    if (converted == nullptr) return path;
    std::string result = converted;
    HeapFree(GetProcessHeap(), 0, converted);
    return result;
}

// Runs the Unix command line `command` through /bin/sh in the folder `cwd`,
// as wine starts a Unix program, and waits until it ends (wine does not wait
// for a Unix process: a file it writes at the end tells). Its exit status,
// or -1 when it could not be started or did not end within 30 s.
int runUnix(const std::string& command, const std::string& cwd) {
    TempDir scratch;
    const std::string status = unixPath(scratch / "status");
    std::wstring line = L"/bin/sh -c \"" + wide(command) + L"; echo $? > '" + wide(status) +
                        L".tmp' && mv '" + wide(status) + L".tmp' '" + wide(status) + L"'\"";
    std::vector<wchar_t> mutableLine(line.begin(), line.end());
    mutableLine.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(L"/bin/sh", mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        wide(cwd).c_str(), &startup, &info)) {
        return -1;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!exists(scratch / "status") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exists(scratch / "status") ? std::stoi(readBytes(scratch / "status")) : -1;
}

// Makes a link `link` in the folder `dir` that leads to `target` (a name in
// the same folder) and that every open follows: a symbolic link, or under
// wine, whose CreateSymbolicLinkW makes none, a Unix one, which wine
// follows as Windows follows a symbolic link (and never tells apart from
// the file it leads to). False, with the reason in `why`, where neither can
// be made.
bool makeFollowedLink(const std::string& dir, const std::string& link, const std::string& target,
                      std::string& why) {
    if (underWine()) {
        if (runUnix("ln -s '" + target + "' '" + link + "'", dir) == 0) return true;
        why = "wine makes no symbolic link (CreateSymbolicLinkW is a stub) and no Unix ln ran";
        return false;
    }
    return makeSymbolicLink(target, dir + link, why);
}

// Removes the links that makeFollowedLink() made, on the way out of a test:
// wine cannot remove a Unix link whose target is gone.
class LinksMade {
public:
    explicit LinksMade(std::vector<std::string> paths) : paths_(std::move(paths)) {}
    ~LinksMade() {
        if (!underWine()) {
            for (const std::string& path : paths_) DeleteFileW(wide(path).c_str());
            return;
        }
        std::string command = "rm -f";
        for (const std::string& path : paths_) command += " '" + unixPath(path) + "'";
        runUnix(command, ".");
    }
    LinksMade(const LinksMade&) = delete;
    LinksMade& operator=(const LinksMade&) = delete;

private:
    std::vector<std::string> paths_;
};

// This process's Ctrl-C handler while a test types one: the test goes on.
BOOL WINAPI keepGoing(DWORD) { return TRUE; }

}  // namespace

// A Ctrl-C while arcmerge copies the new archive over an old one with a
// second name waits until the copy is complete: both names hold the whole
// new archive, and nothing of the run is left beside them. Were the new file
// removed and the process ended mid-copy, both would hold a prefix of it.
TEST(ConsoleInterrupt, ACopyOverAHardLinkedOutputIsCompletedFirst) {
    TempDir dir;
    ASSERT_TRUE(makeFolders(dir / "in"));
    writeBytes(dir / "in/big.bin", patternBytes(std::size_t{160} << 20, 7));
    writeBytes(dir / "in/FileList.txt", "big.bin 1 2 3\n");
    ASSERT_EQ(runArcmerge({"in/", "FileList.txt", "new.pac"}, dir.path()).exitCode, 0);
    const std::string expected = readBytes(dir / "new.pac");
    const std::string old = "the old archive";
    writeBytes(dir / "o.pac", old);
    ASSERT_TRUE(CreateHardLinkW(wide(dir / "twin.pac").c_str(), wide(dir / "o.pac").c_str(),
                                nullptr));

    // A console of this test's own, which the tool shares, to type Ctrl-C into.
    FreeConsole();
    ASSERT_TRUE(AllocConsole());
    ASSERT_TRUE(SetConsoleCtrlHandler(keepGoing, TRUE));
    Started merge(toolPath(ARCMERGE_EXE), {"in/", "FileList.txt", "o.pac"}, dir.path());
    ASSERT_TRUE(merge.started());
    // The copy over the old file has begun once it grows.
    uint64_t reached = old.size();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (merge.running() && reached <= old.size() && std::chrono::steady_clock::now() < deadline) {
        const uint64_t now = sizeOf(dir / "o.pac");
        if (now != UINT64_MAX) reached = now;
    }
    ASSERT_TRUE(merge.running()) << "the run ended before its copy was seen\n" << merge.out();
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    const uint64_t sentAt = sizeOf(dir / "o.pac");
    const long code = merge.exitCode(120);
    EXPECT_NE(code, -1) << "the run did not end";
    SCOPED_TRACE("Ctrl-C at " + std::to_string(sentAt) + " of " + std::to_string(expected.size()) +
                 " bytes, exit code " + std::to_string(code) + "\n" + merge.out());
    EXPECT_TRUE(readBytes(dir / "o.pac") == expected);
    EXPECT_TRUE(readBytes(dir / "twin.pac") == expected);
    EXPECT_EQ(listFolder(dir.path()),
              (std::vector<std::string>{"in", "new.pac", "o.pac", "twin.pac"}));
}

// A console line that standard output does not take is told in the words of
// the failure that happened: here the system's, for a pipe whose reader is
// gone (not the C runtime's errno read as a system code). Standard error
// is in text mode, its line ends CR LF.
TEST(ConsoleOutput, AFailedWriteIsToldInTheWordsOfItsFailure) {
    TempDir dir;
    writeBytes(dir / "x.pac", buildArchive({{"a", "data", 1, 2, 3}}));
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE reader = nullptr;
    HANDLE writer = nullptr;
    ASSERT_TRUE(CreatePipe(&reader, &writer, &inherit, 0));
    CloseHandle(reader);
    Started list(toolPath(ARCLIST_EXE), {"x.pac"}, dir.path(), writer);
    CloseHandle(writer);
    ASSERT_TRUE(list.started());
    EXPECT_EQ(list.exitCode(60), 255);
    const std::string lead = "ERROR: Could not write to standard output: ";
    std::vector<std::string> lines;
    for (const DWORD code : {ERROR_NO_DATA, ERROR_BROKEN_PIPE, ERROR_PIPE_NOT_CONNECTED}) {
        lines.push_back(lead + std::system_category().message(static_cast<int>(code)) + "\r\n");
    }
    const std::string err = list.out();
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), err) != lines.end())
        << err << "not one of\n" << lines[0] << lines[1] << lines[2];
}

// A symbolic link at arcmerge's output path is followed, as `>` and `copy`
// follow it: the file it leads to gets the new archive. One at the list's
// path in arcsplit's folder is replaced by the list, as one at an entry's
// path is, and the file it leads to stays as it was.
TEST(LinkAtThePath, TheOutputsIsFollowedTheListsReplaced) {
    TempDir dir;
    ASSERT_TRUE(makeFolders(dir / "in"));
    writeBytes(dir / "in/a", "new data");
    writeBytes(dir / "in/FileList.txt", "a 1 2 3\n");
    const std::string old = "the old archive";
    writeBytes(dir / "target.pac", old);
    const LinksMade links({dir / "out.pac", dir / "out/FileList.txt"});
    std::string why;
    if (!makeFollowedLink(dir.path(), "out.pac", "target.pac", why)) GTEST_SKIP() << why;
    const RunResult merge = runArcmerge({"in/", "FileList.txt", "out.pac"}, dir.path());
    ASSERT_EQ(merge.exitCode, 0) << merge.out;
    const std::string archive = buildArchive({{"a", "new data", 1, 2, 3}});
    EXPECT_TRUE(readBytes(dir / "target.pac") == archive);
    EXPECT_TRUE(readBytes(dir / "out.pac") == archive);
    EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"in", "out.pac", "target.pac"}));

    // The list's path in arcsplit's output folder.
    writeBytes(dir / "a.pac", archive);
    ASSERT_TRUE(makeFolders(dir / "out"));
    writeBytes(dir / "out/precious", "keep me");
    ASSERT_TRUE(makeFollowedLink(dir / "out/", "FileList.txt", "precious", why)) << why;
    const RunResult split = runArcsplit({"a.pac", "out/"}, dir.path());
    EXPECT_EQ(split.exitCode, 0) << split.out;
    EXPECT_EQ(readBytes(dir / "out/precious"), "keep me");
    EXPECT_EQ(readBytes(dir / "out/FileList.txt"), "a 1 2 3\r\n");
}

// Standard output into a file that an entry names is refused as the entry's
// file even where the system tells nothing of standard output but its file
// id: under wine, a Unix shell's "> out2/e" hands over a descriptor whose
// volume and path wine does not know.
TEST(ConsoleFile, ItIsRefusedAsAnEntrysFileFromAUnixShell) {
    if (!underWine()) GTEST_SKIP() << "a Unix shell's standard output exists under wine only";
    TempDir dir;
    writeBytes(dir / "a.pac", buildArchive({{"e", "entry data", 1, 2, 3}}));
    ASSERT_TRUE(makeFolders(dir / "out2"));
    EXPECT_EQ(runUnix("wine '" + toolPath(ARCSPLIT_EXE) + "' a.pac out2/ > out2/e", dir.path()),
              255);
    const std::string console = readBytes(dir / "out2/e");
    EXPECT_NE(console.find("ERROR: Refusing to write 'out2/e': it is where the console lines go\r\n"),
              std::string::npos)
        << console;
    EXPECT_EQ(console.find("entry data"), std::string::npos) << console;
}

namespace {

// A small tmpfs at the folder `disk` (Unix root under wine, which CI is),
// unmounted when the object goes.
class SmallDiskUnderWine {
public:
    SmallDiskUnderWine(const std::string& disk, unsigned kib) : disk_(disk) {
        if (!underWine()) {
            why_ = "a small disk is made through a Unix mount, under wine only";
            return;
        }
        mounted_ = runUnix("mount -t tmpfs -o size=" + std::to_string(kib) + "k tmpfs '" +
                               unixPath(disk) + "'",
                           ".") == 0;
        if (!mounted_) why_ = "cannot mount a tmpfs here (not root?)";
    }
    ~SmallDiskUnderWine() {
        if (mounted_) runUnix("umount -l '" + unixPath(disk_) + "'", ".");
    }
    SmallDiskUnderWine(const SmallDiskUnderWine&) = delete;
    SmallDiskUnderWine& operator=(const SmallDiskUnderWine&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    uint64_t freeBytes() const {
        ULARGE_INTEGER available{};
        return GetDiskFreeSpaceExW(wide(disk_ + "\\").c_str(), &available, nullptr, nullptr)
                   ? available.QuadPart
                   : 0;
    }

private:
    std::string disk_;
    std::string why_;
    bool mounted_ = false;
};

}  // namespace

// A copy over a hard-linked output on a disk with room for the new file but
// not for the old one to grow to its length: where the file system takes no
// room ahead (wine's answer to FileAllocationInfo), the free room is checked
// before the first byte of the old file is overwritten, so the run fails
// with both names still reaching the old bytes, and the new file is removed.
TEST(FullDisk, ACopyOverIsRefusedBeforeTheOldFileChanges) {
    TempDir dir;
    ASSERT_TRUE(makeFolders(dir / "in"));
    ASSERT_TRUE(makeFolders(dir / "disk"));
    writeBytes(dir / "in/big.bin", patternBytes(6u << 20, 3));
    writeBytes(dir / "in/FileList.txt", "big.bin 1 2 3\n");
    SmallDiskUnderWine disk(dir / "disk", 16u << 10);
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    const std::string old = patternBytes(2u << 20, 9);
    writeBytes(dir / "disk/o.pac", old);
    ASSERT_TRUE(CreateHardLinkW(wide(dir / "disk/twin.pac").c_str(),
                                wide(dir / "disk/o.pac").c_str(), nullptr));
    // Room for the new file and 1.5 MiB more, less than the 4 MiB the old
    // one grows by.
    const uint64_t keep = (6u << 20) + (1536u << 10);
    ASSERT_GT(disk.freeBytes(), keep);
    writeBytes(dir / "disk/filler", std::string(disk.freeBytes() - keep, 'f'));

    const RunResult merge = runArcmerge({"in/", "FileList.txt", "disk/o.pac"}, dir.path());
    EXPECT_EQ(merge.exitCode, 255) << merge.out;
    EXPECT_TRUE(readBytes(dir / "disk/o.pac") == old);
    EXPECT_TRUE(readBytes(dir / "disk/twin.pac") == old);
    EXPECT_EQ(listFolder(dir / "disk"), (std::vector<std::string>{"filler", "o.pac", "twin.pac"}))
        << merge.out;
}

namespace {

// This process's user, as an SDDL SID string ("S-1-5-...").
std::wstring userSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::wstring();
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    std::wstring text;
    LPWSTR sid = nullptr;
    if (size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
        text = sid;
        LocalFree(sid);
    }
    CloseHandle(token);
    return text;
}

// The access list of the file at `path` in SDDL ("D:P(A;;FA;;;S-1-...)"), as
// the system gives it back; empty when it cannot be read.
std::wstring accessList(const std::string& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return std::wstring();
    }
    LPWSTR text = nullptr;
    std::wstring result;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
        result = text;
        LocalFree(text);
    }
    LocalFree(descriptor);
    return result;
}

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Whom the access list of the file at `path` grants anything, as SID
// strings; {"?"} when it cannot be read.
std::vector<std::string> grantedTo(const std::string& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ACL* acl = nullptr;
    if (GetNamedSecurityInfoW(wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &acl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return {"?"};
    }
    std::vector<std::string> granted;
    for (DWORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
        void* ace = nullptr;
        LPWSTR sid = nullptr;
        if (GetAce(acl, i, &ace) &&
            static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE &&
            ConvertSidToStringSidW(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &sid)) {
            granted.push_back(narrow(sid));
            LocalFree(sid);
        }
    }
    LocalFree(descriptor);
    return granted;
}

}  // namespace

// A replaced file keeps its attributes (hidden, system) and its access
// list, whether the new file takes its place by a rename or is copied over
// it for its second name.
TEST(ReplacedFile, KeepsItsAttributesAndAccessList) {
    const std::wstring user = userSid();
    ASSERT_FALSE(user.empty());
    for (const bool hardLinked : {false, true}) {
        SCOPED_TRACE(hardLinked ? "copied over a hard-linked output" : "renamed into place");
        TempDir dir;
        ASSERT_TRUE(makeFolders(dir / "in"));
        writeBytes(dir / "in/a", "new data");
        writeBytes(dir / "in/FileList.txt", "a 1 2 3\n");
        writeBytes(dir / "o.pac", "the old archive");
        if (hardLinked) {
            ASSERT_TRUE(CreateHardLinkW(wide(dir / "twin.pac").c_str(), wide(dir / "o.pac").c_str(),
                                        nullptr));
        }
        const DWORD attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
        ASSERT_TRUE(SetFileAttributesW(wide(dir / "o.pac").c_str(), attributes));
        // An access list of its own, neither the folder's nor a private one.
        const std::wstring sddl = L"D:P(A;;FA;;;" + user + L")(A;;FA;;;WD)";
        PSECURITY_DESCRIPTOR wanted = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                         &wanted, nullptr));
        const BOOL set = SetFileSecurityW(wide(dir / "o.pac").c_str(), DACL_SECURITY_INFORMATION, wanted);
        LocalFree(wanted);
        ASSERT_TRUE(set);
        const std::wstring before = accessList(dir / "o.pac");
        ASSERT_FALSE(before.empty());

        const RunResult merge = runArcmerge({"in/", "FileList.txt", "o.pac"}, dir.path());
        ASSERT_EQ(merge.exitCode, 0) << merge.out;
        EXPECT_TRUE(readBytes(dir / "o.pac") == buildArchive({{"a", "new data", 1, 2, 3}}));
        EXPECT_EQ(GetFileAttributesW(wide(dir / "o.pac").c_str()), attributes);
        EXPECT_EQ(narrow(accessList(dir / "o.pac")), narrow(before));
    }
}

// While arcmerge writes the new archive beside the old one, the new file is
// its owner's alone: its access list grants this user (and the system
// itself, which wine names in every list it shows) and nobody else, and
// takes nothing from the folder. Once in place it has the old file's.
TEST(ReplacedFile, TheNewFileIsItsOwnersAloneUntilItTakesThePlace) {
    const std::wstring user = userSid();
    ASSERT_FALSE(user.empty());
    TempDir dir;
    ASSERT_TRUE(makeFolders(dir / "in"));
    writeBytes(dir / "in/big.bin", patternBytes(std::size_t{160} << 20, 5));
    writeBytes(dir / "in/FileList.txt", "big.bin 1 2 3\n");
    writeBytes(dir / "o.pac", "the old archive");
    const std::wstring before = accessList(dir / "o.pac");
    Started merge(toolPath(ARCMERGE_EXE), {"in/", "FileList.txt", "o.pac"}, dir.path());
    ASSERT_TRUE(merge.started());
    std::vector<std::string> whileWritten;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (whileWritten.empty() && merge.running() && std::chrono::steady_clock::now() < deadline) {
        WIN32_FIND_DATAW found{};
        const HANDLE search = FindFirstFileW(wide(dir / "o.pac.arcmerge-*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) continue;
        FindClose(search);
        whileWritten = grantedTo(dir / narrow(found.cFileName));
    }
    EXPECT_EQ(merge.exitCode(120), 0) << merge.out();
    ASSERT_FALSE(whileWritten.empty()) << "the new file was not seen";
    for (const std::string& sid : whileWritten) {
        EXPECT_TRUE(sid == narrow(user) || sid == "S-1-5-18") << sid << " may reach the new file";
    }
    EXPECT_EQ(narrow(accessList(dir / "o.pac")), narrow(before));
}

// A symbolic link to a folder at an entry's path is replaced by the entry's
// file, as one to a file is; the folder it led to is left alone.
TEST(EntryLinks, AFolderLinkAtAnEntrysPathIsReplacedByItsFile) {
    TempDir dir;
    ASSERT_TRUE(makeFolders(dir / "out"));
    ASSERT_TRUE(makeFolders(dir / "elsewhere"));
    writeBytes(dir / "elsewhere/keep", "kept");
    std::string why;
    if (!makeSymbolicLink("..\\elsewhere", dir / "out/e", why)) GTEST_SKIP() << why;
    writeBytes(dir / "a.pac", buildArchive({{"e", "entry data", 1, 2, 3}}));
    const RunResult split = runArcsplit({"a.pac", "out/"}, dir.path());
    EXPECT_EQ(split.exitCode, 0) << split.out;
    EXPECT_EQ(readBytes(dir / "out/e"), "entry data");
    EXPECT_EQ(listFolder(dir / "elsewhere"), std::vector<std::string>{"keep"});
}

namespace {

// The bytes of the file (or named stream, "file:name") at `path`, read by
// the wide API; "(missing)" when it cannot be opened.
std::string readWide(const std::string& path) {
    const HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "(missing)";
    std::string bytes;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
    CloseHandle(file);
    return bytes;
}

}  // namespace

// A replaced file keeps its named streams, whether renamed into place or
// copied over for its second name.
TEST(ReplacedFile, KeepsItsNamedStreams) {
    for (const bool hardLinked : {false, true}) {
        SCOPED_TRACE(hardLinked ? "copied over a hard-linked output" : "renamed into place");
        TempDir dir;
        ASSERT_TRUE(makeFolders(dir / "in"));
        writeBytes(dir / "in/a", "new data");
        writeBytes(dir / "in/FileList.txt", "a 1 2 3\n");
        writeBytes(dir / "o.pac", "the old archive");
        const HANDLE stream = CreateFileW(wide(dir / "o.pac:note").c_str(), GENERIC_WRITE, 0, nullptr,
                                          CREATE_NEW, 0, nullptr);
        DWORD put = 0;
        const bool written = stream != INVALID_HANDLE_VALUE && WriteFile(stream, "side", 4, &put, nullptr);
        if (stream != INVALID_HANDLE_VALUE) CloseHandle(stream);
        // A file system without streams may refuse the name, or make a file of it.
        if (!written || readWide(dir / "o.pac:note") != "side" ||
            listFolder(dir.path()) != std::vector<std::string>{"in", "o.pac"}) {
            GTEST_SKIP() << "this file system keeps no named streams (wine has none)";
        }
        if (hardLinked) {
            ASSERT_TRUE(CreateHardLinkW(wide(dir / "twin.pac").c_str(), wide(dir / "o.pac").c_str(),
                                        nullptr));
        }
        const RunResult merge = runArcmerge({"in/", "FileList.txt", "o.pac"}, dir.path());
        ASSERT_EQ(merge.exitCode, 0) << merge.out;
        EXPECT_TRUE(readBytes(dir / "o.pac") == buildArchive({{"a", "new data", 1, 2, 3}}));
        EXPECT_EQ(readWide(dir / "o.pac:note"), "side");
    }
}

// A file of another owner that this user may write is written over, not
// replaced by a file of this user's: it keeps its owner (as on POSIX
// systems, where an owner cannot be given), and its other bytes are gone.
TEST(ReplacedFile, AnotherOwnersFileIsWrittenOverAndKeepsItsOwner) {
    TempDir dir;
    ASSERT_TRUE(makeFolders(dir / "in"));
    writeBytes(dir / "in/a", "new data");
    writeBytes(dir / "in/FileList.txt", "a 1 2 3\n");
    writeBytes(dir / "o.pac", "the old archive, longer than the new one");
    // Under wine a Unix file of another user's is another owner's; giving it
    // to one takes root.
    if (!underWine() || runUnix("chown nobody o.pac && chmod 666 o.pac", dir.path()) != 0) {
        GTEST_SKIP() << "a file is given to another owner through a Unix chown, as root under wine";
    }
    const auto ownerOf = [](const std::string& path) {
        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        std::string text = "?";
        LPWSTR sid = nullptr;
        if (GetNamedSecurityInfoW(wide(path).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                  &owner, nullptr, nullptr, nullptr, &descriptor) == ERROR_SUCCESS &&
            ConvertSidToStringSidW(owner, &sid)) {
            text = narrow(sid);
            LocalFree(sid);
        }
        if (descriptor != nullptr) LocalFree(descriptor);
        return text;
    };
    const std::string before = ownerOf(dir / "o.pac");
    ASSERT_NE(before, narrow(userSid()));
    const RunResult merge = runArcmerge({"in/", "FileList.txt", "o.pac"}, dir.path());
    ASSERT_EQ(merge.exitCode, 0) << merge.out;
    EXPECT_TRUE(readBytes(dir / "o.pac") == buildArchive({{"a", "new data", 1, 2, 3}}));
    EXPECT_EQ(ownerOf(dir / "o.pac"), before);
    EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"in", "o.pac"}));
}
