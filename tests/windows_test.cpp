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
#include <vector>

#include "test_support.h"
#include "windows_api.h"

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
