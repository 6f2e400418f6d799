/*
 * Surrounds the tools under test with what their tests need: scratch folders, archives built byte
 * by byte, small disks, symbolic links, and several ways to run a program and collect its exit
 * code and output. A plain run makes a TempDir, points the child's output streams at files in it,
 * waits, and reads them back before the folder is removed. On Windows this goes through one quoted
 * command line, on POSIX through a ChildCommand prepared before the fork. TerminalRun instead
 * keeps its child on a pseudo-terminal and gathers the screen text while the test reads or waits.
 */
#include "test_support.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <process.h>
#include "windows_api.h"
#else
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace fs = std::filesystem;

namespace testing_support {

namespace {

#ifdef _WIN32
// Converts in two calls, the first only to learn the length. The size is passed explicitly, so no
// terminating NUL is counted, and empty text returns early because the API rejects a length of
// zero.
std::wstring wideOfCodePage(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int size = static_cast<int>(text.size());
    std::wstring wide(static_cast<std::size_t>(MultiByteToWideChar(CP_ACP, 0, text.data(), size,
                                                                    nullptr, 0)),
                      L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), size, &wide[0], static_cast<int>(wide.size()));
    return wide;
}
#endif

// The process id separates test programs running side by side, the counter separates calls within
// one: process 812 gets 812-0, then 812-1. The counter is atomic, so two threads cannot draw the
// same number.
std::string uniqueSuffix() {
    static std::atomic<unsigned> counter{0};
#ifdef _WIN32
    const long pid = _getpid();
#else
    const long pid = static_cast<long>(getpid());
#endif
    return std::to_string(pid) + "-" + std::to_string(counter++);
}

}  // namespace

TempDir::TempDir() {
    const fs::path dir = fs::temp_directory_path() / ("arctools-test-" + uniqueSuffix());
    // Process ids come round again, so a folder of this name may remain from an earlier run; its
    // files must not leak into this test.
    fs::remove_all(dir);
    fs::create_directories(dir);
    path_ = dir.string();
    // The trailing separator lets a file name be appended directly.
    path_ += static_cast<char>(fs::path::preferred_separator);
}

TempDir::~TempDir() {
    // Errors go into `ec`, since an exception leaving a destructor would end the test program.
    // What cannot be removed stays behind.
    std::error_code ec;
    // Tests may leave read-only files or folders behind; make them removable.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The rights are added before the iterator moves on, because stepping into a folder needs
        // permission to read and search it.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

void writeBytes(const std::string& path, const std::string& bytes) {
    // Binary mode keeps Windows from turning each line feed into CR LF, which would shift every
    // offset in a fixture.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write fixture " + path);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write fixture " + path);
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream content;
    // For an empty file this inserts nothing and sets the fail bit of `content`, but str() still
    // gives the empty string, so an empty file is no error here.
    content << in.rdbuf();
    return content.str();
}

bool exists(const std::string& path) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // existing.
    return fs::exists(fs::symlink_status(path, ec));
}

std::vector<std::string> listFolder(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) {
        names.push_back(item.path().filename().string());
    }
    // Directory iteration has no defined order; sorting lets tests compare the result with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

// Least significant byte first, whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
std::string le32(uint32_t value) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// Repeatable filler: the same seed gives the same bytes, and a longer string begins with the
// shorter one. The unsigned arithmetic wraps modulo 2^32 by design, and the top byte is taken
// because the low bits of such a generator repeat after short periods.
std::string patternBytes(std::size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    uint32_t state = seed * 2654435761u + 12345u;
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

// The numbers are written as given, with no check against each other, so a header can also
// contradict the archive behind it.
std::string rawHeader(uint32_t archiveSize, uint32_t reserved, uint32_t dataOffset,
                      uint32_t fileCount, const std::string& magic) {
    return magic + le32(archiveSize) + le32(reserved) + le32(dataOffset) + le32(fileCount);
}

// A NUL ends the name and five 4-byte words follow, which makes the name's length plus 21 bytes.
// buildArchive counts on that size.
std::string rawEntry(const std::string& name, uint32_t opaque1, uint32_t offset,
                     uint32_t length, uint32_t opaque2, uint32_t opaque3) {
    return name + std::string(1, '\0') + le32(opaque1) + le32(offset) + le32(length) +
           le32(opaque2) + le32(opaque3);
}

// Lays out header, directory, a zero word and then the data. Entries "a" with 3 bytes and "bc"
// with 5 put the data at 24 + 22 + 23 = 69, so their offsets are 69 and 72 and the total is 77.
std::string buildArchive(const std::vector<FixtureEntry>& entries) {
    // The header's four words take 16 of these bytes and the zero word after the directory 4,
    // which leaves 4 for the magic. The sum has to be complete before the first entry is written,
    // since offsets count from the start of the archive.
    uint32_t dataOffset = 24;
    for (const auto& e : entries) dataOffset += static_cast<uint32_t>(e.name.size()) + 21;
    std::string directory;
    std::string data;
    for (const auto& e : entries) {
        // An absent entry keeps its place in the directory with zero offset and length. It adds no
        // data, so the offsets of later entries do not move.
        const uint32_t offset = e.absent ? 0 : dataOffset + static_cast<uint32_t>(data.size());
        const uint32_t length = e.absent ? 0 : static_cast<uint32_t>(e.data.size());
        directory += rawEntry(e.name, e.opaque1, offset, length, e.opaque2, e.opaque3);
        if (!e.absent) data += e.data;
    }
    const uint32_t total = dataOffset + static_cast<uint32_t>(data.size());
    return rawHeader(total, 0, dataOffset, static_cast<uint32_t>(entries.size())) + directory +
           le32(0) + data;
}

bool makeFolders(const std::string& path) {
#ifdef _WIN32
    // Through the wide API, each prefix that ends at a separator in turn:
    // the narrow std::filesystem calls do not read the code page.
    const std::wstring wide = wideOfCodePage(path);
    // For a\b the prefixes are a and a\b; the pass with i equal to the size covers the whole path.
    // A prefix that already exists counts as success.
    for (std::size_t i = 1; i <= wide.size(); ++i) {
        if (i < wide.size() && wide[i] != L'\\' && wide[i] != L'/') continue;
        if (!CreateDirectoryW(wide.substr(0, i).c_str(), nullptr) &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
    }
    return true;
#else
    std::error_code ec;
    fs::create_directories(path, ec);
    return !ec;
#endif
}

// The variable redirects the tests to tools in another folder, and only the file name of `built`
// is kept: /build/x/tool with the folder /opt/t becomes /opt/t/tool. Unset and empty both mean the
// built path.
std::string toolPath(const std::string& built) {
    const char* folder = std::getenv("ARCTOOLS_TOOL_DIR");
    if (folder == nullptr || *folder == '\0') {
        return built;
    }
    return (fs::path(folder) / fs::path(built).filename()).string();
}

#ifdef _WIN32
namespace {

// One argument quoted so that the child's C runtime splits it back out
// unchanged: backslashes are literal except in front of a quote, where each
// is doubled, and a quote in the argument is escaped with one more.
template <typename Text>
Text quoteWindows(const Text& arg) {
    Text out(1, '"');
    std::size_t backslashes = 0;
    for (const auto c : arg) {
        if (c == '\\') {
            ++backslashes;
        } else if (c == '"') {
            // The backslashes before the quote are already copied, so adding the same number again
            // plus one doubles them and escapes the quote: a\"b becomes a\\\"b.
            out.append(backslashes + 1, '\\');
            backslashes = 0;
        } else {
            backslashes = 0;
        }
        out += c;
    }
    out.append(backslashes, '\\');
    return out + Text(1, '"');
}

// This process's environment with `extra` put in, as the block that
// CreateProcessA takes: "name=value" strings, each ending in a NUL, and one
// more NUL at the end. Names compare without case, as Windows has them.
std::vector<char> environmentBlock(const Environment& extra) {
    auto sameName = [](const std::string& a, const std::string& b) {
        return a.size() == b.size() && _strnicmp(a.c_str(), b.c_str(), a.size()) == 0;
    };
    std::vector<char> block;
    char* const own = GetEnvironmentStringsA();
    // The block is a row of NUL-terminated strings closed by an empty one, so the walk steps over
    // each string and its NUL until it meets a NUL at once.
    for (const char* item = own; item != nullptr && *item != '\0'; item += std::strlen(item) + 1) {
        const std::string entry = item;
        // Entries such as "=C:=C:\dir" start with '='; their name goes on.
        const std::string name = entry.substr(0, entry.find('=', 1));
        const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const auto& variable) {
            return sameName(variable.first, name);
        });
        // The extra 1 copies the terminating NUL too, which the block needs between entries.
        if (!replaced) block.insert(block.end(), entry.c_str(), entry.c_str() + entry.size() + 1);
    }
    if (own != nullptr) FreeEnvironmentStringsA(own);
    for (const auto& [name, value] : extra) {
        const std::string entry = name + "=" + value;
        block.insert(block.end(), entry.c_str(), entry.c_str() + entry.size() + 1);
    }
    block.push_back('\0');
    return block;
}

// Creates a handle that a child can inherit, which CreateProcessW also has to be told to allow. A
// failure comes back as INVALID_HANDLE_VALUE, and runLine tests for it before starting anything.
HANDLE inheritable(const std::string& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{};
    inherit.nLength = sizeof inherit;
    inherit.bInheritHandle = TRUE;
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The C runtime writes standard output in text mode, so every "\n" of the
// program arrives as CR LF; tests compare lines.
std::string withLineFeeds(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before a line feed is dropped. A lone CR stays, and CR CR LF becomes
        // CR LF.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

// Declared ahead because run and runWide use it before its definition.
RunResult runLine(const std::string& program, const std::wstring& commandLine,
                  const std::string& cwd, const Environment& extra);

}  // namespace

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& cwd, const Environment& extra) {
    // The arguments in the code page become the wide command line, as
    // CreateProcessA makes it.
    std::wstring commandLine = quoteWindows(wideOfCodePage(program));
    for (const auto& arg : args) commandLine += L" " + quoteWindows(wideOfCodePage(arg));
    return runLine(program, commandLine, cwd, extra);
}

// The arguments stay wide all the way, so characters that the code page lacks still reach the
// program. `program` and `cwd` go through the code page as in run.
RunResult runWide(const std::string& program, const std::vector<std::wstring>& args,
                  const std::string& cwd) {
    std::wstring commandLine = quoteWindows(wideOfCodePage(program));
    for (const auto& arg : args) commandLine += L" " + quoteWindows(arg);
    return runLine(program, commandLine, cwd, Environment());
}

// Gives the text in the code page only if nothing is lost; an empty result for text that is not
// empty means it does not fit. WC_NO_BEST_FIT_CHARS matters here: without it a character could be
// swapped for a similar one instead of being reported as lost.
std::string inCodePage(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int size = static_cast<int>(text.size());
    BOOL lossy = FALSE;
    const int needed = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), size,
                                           nullptr, 0, nullptr, &lossy);
    if (needed <= 0 || lossy) return std::string();
    std::string bytes(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), size, &bytes[0], needed,
                        nullptr, &lossy);
    return lossy ? std::string() : bytes;
}

// The counterpart of inCodePage: with no flag set, Windows may substitute similar or default
// characters, so text that does not fit still gives bytes.
std::string bestFit(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int size = static_cast<int>(text.size());
    const int needed =
        WideCharToMultiByte(CP_ACP, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(needed > 0 ? needed : 0), '\0');
    if (needed > 0) {
        WideCharToMultiByte(CP_ACP, 0, text.data(), size, &bytes[0], needed, nullptr, nullptr);
    }
    return bytes;
}

namespace {

// Runs the finished command line and waits without a deadline. The exit code -1000 stands for "no
// result yet" and steers the loop: a start that failed leaves it and leads to another try, while a
// program that ended replaces it and stops the loop.
RunResult runLine(const std::string& program, const std::wstring& commandLine,
                  const std::string& cwd, const Environment& extra) {
    TempDir scratch;
    const std::string outFile = scratch / "stdout";
    const std::string errFile = scratch / "stderr";
    std::vector<char> environment;
    if (!extra.empty()) environment = environmentBlock(extra);
    // The program is started directly, without a shell, so the arguments
    // arrive exactly as given; argv[0] is `program` as passed.
    std::vector<wchar_t> mutableLine(commandLine.begin(), commandLine.end());
    mutableLine.push_back(L'\0');
    const std::string executable = fs::absolute(program).string();

    RunResult result;
    // Under wine, starting a process now and then fails for reasons of its
    // own on a loaded machine; a start that did not happen is tried again,
    // a program that ran is never run twice.
    std::string startError;
    for (int attempt = 0; attempt < 5 && result.exitCode == -1000; ++attempt) {
        // The pauses grow by 200 ms: none before the first try, then 200, 400, 600 and 800 ms, so
        // 2 s at most.
        if (attempt > 0) Sleep(200 * attempt);
        const HANDLE in = inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
        // CREATE_ALWAYS empties the file, so each try begins with clean output.
        const HANDLE out = inheritable(outFile, GENERIC_WRITE, CREATE_ALWAYS);
        const HANDLE err = inheritable(errFile, GENERIC_WRITE, CREATE_ALWAYS);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in;
        startup.hStdOutput = out;
        startup.hStdError = err;
        PROCESS_INFORMATION process{};
        std::vector<wchar_t> line = mutableLine;  // CreateProcessW may write into it
        const bool started =
            in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE &&
            err != INVALID_HANDLE_VALUE &&
            CreateProcessW(wideOfCodePage(executable).c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                           environment.empty() ? nullptr : environment.data(),
                           cwd.empty() ? nullptr : wideOfCodePage(cwd).c_str(), &startup, &process);
        // Read before the handles are closed, since later API calls may overwrite the last error.
        const DWORD startCode = started ? 0 : GetLastError();
        // The child has its own inherited handles; these copies are closed after every try,
        // whether or not it started.
        for (HANDLE handle : {in, out, err}) {
            if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        }
        if (!started) {
            startError += "start failed with Windows error " + std::to_string(startCode) + "\n";
            continue;
        }
        DWORD code = 0;
        const bool ended = WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                           GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        if (!ended) {
            startError += "waiting for the program failed\n";
            // The program did start here, so the loop is left instead of retried, and the code
            // stays at -1000 to report the failure.
            break;
        }
        // The mask keeps the value within 0 to 255, so no program can end with the -1000 that
        // means no result.
        result.exitCode = static_cast<int>(code & 0xFF);  // -1 shows as 255
    }
    if (result.exitCode == -1000) {
        result.err = startError;
        return result;
    }
    result.out = withLineFeeds(readBytes(outFile));
    result.err = withLineFeeds(readBytes(errFile));
    return result;
}

}  // namespace
#else
namespace {

// The arguments and environment of a child, made before the fork so that the
// child only calls execve: the program and `args`, and this process's
// environment with each variable of `extra` replacing one of the same name.
class ChildCommand {
public:
    // Arguments come first in `strings_` and the environment after them, with `arguments` marking
    // the border. Pointers are taken only once the last string is in, because growing the vector
    // may move the strings.
    ChildCommand(const std::string& program, const std::vector<std::string>& args,
                 const Environment& extra) {
        strings_.push_back(program);
        strings_.insert(strings_.end(), args.begin(), args.end());
        const std::size_t arguments = strings_.size();
        for (char** item = environ; *item != nullptr; ++item) {
            const std::string entry = *item;
            const std::string name = entry.substr(0, entry.find('='));
            const bool replaced = std::any_of(extra.begin(), extra.end(),
                                              [&](const auto& variable) { return variable.first == name; });
            if (!replaced) strings_.push_back(entry);
        }
        for (const auto& [name, value] : extra) strings_.push_back(name + "=" + value);
        for (std::size_t i = 0; i < strings_.size(); ++i) {
            (i < arguments ? argv_ : envp_).push_back(strings_[i].data());
        }
        argv_.push_back(nullptr);
        envp_.push_back(nullptr);
    }

    // execve returns only when it fails, and it searches no PATH. _exit then leaves without
    // running the exit handlers or flushing the stream buffers that the child copied from the test
    // program.
    [[noreturn]] void exec() {
        execve(argv_[0], argv_.data(), envp_.data());
        _exit(127);
    }

private:
    // Owns the bytes that `argv_` and `envp_` point to, so it must not change after the
    // constructor.
    std::vector<std::string> strings_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

}  // namespace

// Waits for as long as the program runs and leaves its standard input as this process has it. A
// program killed by signal 15 is reported as 143. Setup steps that fail in the child end it with
// 127, the same code as a failed execve.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& cwd, const Environment& extra) {
    TempDir scratch;
    const std::string outFile = scratch / "stdout";
    const std::string errFile = scratch / "stderr";
    ChildCommand command(program, args, extra);

    const pid_t pid = fork();
    if (pid == 0) {
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        command.exec();
    }
    RunResult result;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) {
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    result.out = readBytes(outFile);
    result.err = readBytes(errFile);
    return result;
}
#endif

#ifndef _WIN32
// Tries the whole sequence that a terminal needs, down to the device node of the other side, since
// opening the first side can succeed where that node is not visible. O_NOCTTY keeps the probe from
// becoming this process's controlling terminal. `why` is written only on failure.
bool pseudoTerminalAvailable(std::string& why) {
    const int probe = posix_openpt(O_RDWR | O_NOCTTY);
    const bool usable = probe >= 0 && grantpt(probe) == 0 && unlockpt(probe) == 0 &&
                        ptsname(probe) != nullptr && access(ptsname(probe), F_OK) == 0;
    if (probe >= 0) close(probe);
    if (!usable) why = "no pseudo-terminal can be opened here (is /dev/pts mounted?)";
    return usable;
}

TerminalRun::TerminalRun(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd, const Environment& extra,
                         const std::string& outFile, const std::string& errFile,
                         const std::vector<std::string>& relay)
    : start_(std::chrono::steady_clock::now()) {
    ChildCommand command(program, args, extra);
    int pipeEnds[2] = {-1, -1};
    // Both ends close on exec, so the programs keep just the copies made with dup2. A stray write
    // end left in the relay would keep it from ever seeing the end of its input.
    if (!relay.empty() && pipe2(pipeEnds, O_CLOEXEC) != 0) return;
    // The child starts in a session of its own with the new terminal as controlling terminal and
    // as descriptors 0, 1 and 2, so signals typed as keys reach it.
    pid_ = forkpty(&terminal_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
        for (const auto& [fd, path] : {std::make_pair(1, &outFile), std::make_pair(2, &errFile)}) {
            // An empty path leaves that stream on the terminal.
            if (path->empty()) continue;
            const int file = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (file < 0 || dup2(file, fd) < 0) _exit(127);
            close(file);
        }
        // Comes after the files, so with a relay the pipe replaces `outFile` as standard output.
        if (pipeEnds[1] >= 0 && dup2(pipeEnds[1], 1) < 0) _exit(127);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        command.exec();
    }
    // Closed before the relay is forked: the program then holds the only write end, and its exit
    // ends the relay's input.
    if (pipeEnds[1] >= 0) close(pipeEnds[1]);
    if (pid_ > 0 && pipeEnds[0] >= 0) {
        // The relay reads the pipe and writes to the same terminal (not its
        // controlling one: it is in no job of it).
        ChildCommand shower(relay.front(), {relay.begin() + 1, relay.end()}, {});
        const int screen = ::open(ptsname(terminal_), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (screen >= 0) {
            relay_ = fork();
            if (relay_ == 0) {
                if (dup2(pipeEnds[0], 0) < 0 || dup2(screen, 1) < 0) _exit(127);
                shower.exec();
            }
            close(screen);
        }
    }
    // The relay has its own copy. Keeping this one open would leave the pipe with a reader after
    // the relay's death, and the program could block on a full pipe instead of getting a broken
    // one.
    if (pipeEnds[0] >= 0) close(pipeEnds[0]);
}

TerminalRun::~TerminalRun() {
    // Once the child has been reaped its id may belong to another process, so `ended_` guards the
    // kill.
    if (pid_ > 0 && !ended_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (relay_ > 0) {
        kill(relay_, SIGKILL);
        waitpid(relay_, nullptr, 0);
    }
    if (terminal_ >= 0) close(terminal_);
}

double TerminalRun::now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

// Collects terminal output until the time is up or `most` bytes have come, and returns false only
// when the terminal has closed. Every chunk goes to the end of `seen_`, with its arrival noted in
// `arrived_`.
bool TerminalRun::readFor(double seconds, std::size_t most) {
    const double end = now() + seconds;
    std::size_t taken = 0;
    // At least one look, and one read, even for no time at all.
    while (terminal_ >= 0 && taken < most) {
        const double left = end - now();
        pollfd ready{terminal_, POLLIN, 0};
        // The added millisecond rounds up: 0.0004 s left waits 1 ms rather than 0, which would
        // spin. A timeout or an interrupted poll goes round again while time is left.
        if (poll(&ready, 1, left > 0 ? static_cast<int>(left * 1000) + 1 : 0) <= 0) {
            if (left <= 0) break;
            continue;
        }
        char chunk[4096];
        // On Linux this read fails with an error, not an end of file, once the last process has
        // closed the other side, so both count as closed.
        const ssize_t got = read(terminal_, chunk, std::min(sizeof chunk, most - taken));
        // The other end closed: every process on the terminal has ended.
        if (got <= 0) return false;
        seen_.append(chunk, static_cast<std::size_t>(got));
        // Stores the end offset of the chunk, not its start; arrival relies on these ends growing.
        arrived_.push_back({seen_.size(), now()});
        taken += static_cast<std::size_t>(got);
        if (left <= 0) break;
    }
    return true;
}

// Searches everything seen so far, so text from before the call is found at once. Reading in
// slices of 0.05 s lets a match return early, and the last search covers what the final slice
// brought.
bool TerminalRun::readUntil(const std::string& wanted, double seconds) {
    const double end = now() + seconds;
    while (seen_.find(wanted) == std::string::npos && now() < end) {
        if (!readFor(0.05)) break;
    }
    return seen_.find(wanted) != std::string::npos;
}

void TerminalRun::signal(int number) {
    if (pid_ > 0 && !ended_) kill(pid_, number);
}

// A write that takes only part of the keys counts as failure.
bool TerminalRun::type(const std::string& keys) {
    return terminal_ >= 0 &&
           ::write(terminal_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
}

// Returns the raw status of waitpid, to be taken apart with WIFEXITED and the like, or -1 if the
// program is still running at the deadline; it is then left alive for the destructor. Reading goes
// on during the wait because a program whose output fills the terminal's buffer would block and
// never end.
int TerminalRun::finish(double seconds) {
    const double end = now() + seconds;
    while (!ended_ && now() < end) {
        const bool open = readFor(0.05);
        if (waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
        // On a closed terminal readFor returns immediately, so this pause of 10 ms keeps the loop
        // from spinning until the child can be reaped.
        if (!open && !ended_) poll(nullptr, 0, 10);
    }
    if (!ended_) return -1;
    endedAt_ = now();
    // What is still on its way, until every process on the terminal (the
    // relay too) has ended.
    const double shown = std::min(end, now() + 2);
    // The condition does the reading. The limit of 2 s, or the deadline if sooner, matters when
    // some process keeps the terminal open.
    while (readFor(0.05) && now() < shown) {
    }
    if (relay_ > 0) {
        while (waitpid(relay_, nullptr, WNOHANG) == 0 && now() < end) readFor(0.05);
        // Zero means the relay still runs, so its id is kept for the destructor to kill. If the
        // loop above has already reaped it, this call gives -1, and the id is dropped as well.
        if (waitpid(relay_, nullptr, WNOHANG) != 0) relay_ = -1;
    }
    return status_;
}

// Finds when the byte at `offset` of `seen_` came in. After chunks of 10 and 5 bytes the ends are
// 10 and 15, so offset 9 belongs to the first and offset 10 to the second. A byte that has not
// come yet gives the present time.
double TerminalRun::arrival(std::size_t offset) const {
    for (const auto& [end, when] : arrived_) {
        if (offset < end) return when;
    }
    return now();
}
#endif

bool runningAsRoot() {
#ifdef _WIN32
    return false;
#else
    return geteuid() == 0;
#endif
}

#ifndef _WIN32
// For root these two are the ids that runUnprivileged changes to. For anyone else it changes
// nothing, so the ids of this process are the right answer.
unsigned unprivilegedUser() { return runningAsRoot() ? 65534u : static_cast<unsigned>(getuid()); }
unsigned unprivilegedGroup() { return runningAsRoot() ? 65534u : static_cast<unsigned>(getgid()); }

namespace {

// Copies of the programs that runUnprivileged() runs, in a folder of the
// temporary folder that every user may read and search: the build tree may
// lie where only root may go (root's home folder). Removed at the end.
class ReachableCopies {
public:
    // An empty `folder_` means that no copy was ever asked for and there is nothing to remove.
    ~ReachableCopies() {
        std::error_code ec;
        if (!folder_.empty()) fs::remove_all(folder_, ec);
    }

    // The folder is made on the first call and each program is copied once; later calls with the
    // same file name get the existing copy. The lock keeps two threads from making the folder or a
    // copy at the same time.
    std::string of(const std::string& program) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (folder_.empty()) {
            folder_ = (fs::temp_directory_path() / ("arctools-programs-" + uniqueSuffix())).string();
            fs::create_directories(folder_);
            // Set explicitly because the umask may have taken rights away when the folder was
            // created.
            fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
        }
        const std::string copy = (fs::path(folder_) / fs::path(program).filename()).string();
        std::error_code ec;
        if (!fs::exists(copy, ec)) {
            fs::copy_file(program, copy, ec);
            fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec, ec);
        }
        return copy;
    }

private:
    std::mutex mutex_;
    std::string folder_;
};

// Lives as long as the test program, so its destructor clears the copies at a normal exit.
ReachableCopies reachableCopies;

}  // namespace

RunResult runUnprivileged(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd, const Environment& extra) {
    if (!runningAsRoot()) return run(program, args, cwd, extra);
    // --clear-groups drops root's supplementary groups, which could still open files to the child.
    // The "--" ends setpriv's own options, so those in `args` go to the program.
    std::vector<std::string> line = {"--reuid=" + std::to_string(unprivilegedUser()),
                                     "--regid=" + std::to_string(unprivilegedGroup()),
                                     "--clear-groups", "--", reachableCopies.of(program)};
    line.insert(line.end(), args.begin(), args.end());
    return run("/usr/bin/setpriv", line, cwd, extra);
}

// Mounts either a tmpfs or a file system image on the existing folder `path`. On failure
// `mounted_` is not set and `why_` holds the reason, so a test can check before using the disk.
SmallDisk::SmallDisk(const std::string& path, unsigned kib, const std::string& type,
                     unsigned files)
    : path_(path) {
    if (type == "tmpfs") {
        std::string options = "size=" + std::to_string(kib) + "k,mode=0777";
        // 64 KiB with 10 files gives "size=64k,mode=0777,nr_inodes=10"; a count of 0 leaves the
        // last part out.
        if (files != 0) options += ",nr_inodes=" + std::to_string(files);
        if (::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0) {
            mounted_ = true;
        } else {
            why_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
        }
        return;
    }
    image_ = (fs::temp_directory_path() / ("arctools-disk-" + uniqueSuffix() + ".img")).string();
    std::error_code ec;
    {
        std::ofstream made(image_, std::ios::binary);
    }
    // The empty file is stretched to full size without writing its contents. Widening to 64 bits
    // first matters from 4194304 KiB on, where the product reaches 2^32.
    fs::resize_file(image_, uint64_t{kib} * 1024, ec);
    // -F makes mkfs accept a plain file, and "-m 0" reserves no blocks for root, so root and other
    // users meet a full disk at the same point.
    const RunResult made = ec ? RunResult{} : run("/sbin/mkfs." + type, {"-q", "-F", "-m", "0", image_});
    // Each step runs only if the one before it succeeded; otherwise the default result stands in
    // and its exit code leads into the failure branch.
    const RunResult mounting =
        made.exitCode == 0 ? run("/bin/mount", {"-o", "loop", image_, path}) : RunResult{};
    if (mounting.exitCode != 0) {
        why_ = "cannot make and mount an " + type + " image here: " + made.err + mounting.err;
        fs::remove(image_, ec);
        image_.clear();
        return;
    }
    mounted_ = true;
    ::chmod(path.c_str(), 0777);
    // The ext file systems create this folder themselves; without it the disk starts out empty.
    fs::remove_all(fs::path(path) / "lost+found", ec);
}

SmallDisk::~SmallDisk() {
    // MNT_DETACH takes the mount out of the tree even while something still uses it, and this
    // comes before the image is deleted.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    std::error_code ec;
    if (!image_.empty()) fs::remove(image_, ec);
}

uint64_t SmallDisk::freeBytes() const {
    struct statvfs info {};
    if (::statvfs(path_.c_str(), &info) != 0) return 0;
    // Counts the blocks open to ordinary users, in units of f_frsize: 100 blocks of 4096 bytes
    // give 409600. The 0 after a failed call looks the same as a full disk.
    return uint64_t{info.f_bavail} * info.f_frsize;
}
#endif

// AddressSanitizer expects its runtime first among the loaded libraries, and a preloaded one comes
// before it, so that check is turned off. Inherited options are kept and joined with a colon: a=1
// becomes a=1:verify_asan_link_order=0.
Environment preloading(const std::string& library) {
    const char* inherited = std::getenv("ASAN_OPTIONS");
    std::string asan = inherited != nullptr ? inherited : "";
    if (!asan.empty()) asan += ":";
    return {{"LD_PRELOAD", library}, {"ASAN_OPTIONS", asan + "verify_asan_link_order=0"}};
}

std::string textFileBytes(const std::string& text) {
#ifdef _WIN32
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        // Every line feed gets a CR, even one that already has it, so the text should be passed
        // with bare line feeds.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
#else
    return text;
#endif
}

#ifdef _WIN32
namespace {

bool underWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function and that of Windows does not.
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// CreateSymbolicLinkW, asked to make a link at `link` to `target`, and the
// link checked to be there (wine's stub says it made one).
bool createLink(const std::wstring& target, const std::wstring& link, bool folder) {
    // The first flag lets an account without the privilege make links in developer mode. Windows
    // also tells links to folders from links to files, so the kind has to be given at creation.
    const DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE |
                        (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
    if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) return false;
    // This call describes the link and not its target, so the check also holds for a link that
    // points nowhere.
    const DWORD attributes = GetFileAttributesW(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

std::string symbolicLinksMissing() {
    // Initialised once, by making and deleting a trial link; later calls return the same answer.
    // An empty string means that links can be made.
    static const std::string why = [] {
        if (underWine()) return std::string("wine makes no symbolic links (its CreateSymbolicLinkW is a stub)");
        TempDir dir;
        const std::wstring link = wideOfCodePage(dir / "link");
        const bool made = createLink(L"target", link, false);
        if (made) DeleteFileW(link.c_str());
        return made ? std::string()
                    : std::string("this account may not make symbolic links (no privilege, "
                                  "developer mode off)");
    }();
    return why;
}

bool makeSymbolicLink(const std::string& target, const std::string& link, std::string& why) {
    why = symbolicLinksMissing();
    if (!why.empty()) return false;
    std::string spelled = target;
    // Windows stores the target text as given and does not follow forward slashes in a relative
    // one.
    std::replace(spelled.begin(), spelled.end(), '/', '\\');
    const std::size_t cut = link.find_last_of("/\\");
    // A relative target counts from the link's folder, not from the working folder: for the link
    // d/l and the target f, the file looked up is d/f.
    const std::string base = cut == std::string::npos ? "" : link.substr(0, cut + 1);
    const bool absolute = spelled.size() > 1 && (spelled[1] == ':' || spelled[0] == '\\');
    const DWORD attributes = GetFileAttributesW(wideOfCodePage(absolute ? target : base + target).c_str());
    // A target that does not exist yet gives a link of the file kind.
    const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (createLink(wideOfCodePage(spelled), wideOfCodePage(link), folder)) return true;
    why = "CreateSymbolicLinkW failed with " + std::to_string(GetLastError());
    return false;
}
#else
std::string symbolicLinksMissing() { return std::string(); }

// `why` is written only on failure and otherwise keeps what the caller had in it.
bool makeSymbolicLink(const std::string& target, const std::string& link, std::string& why) {
    std::error_code ec;
    fs::create_symlink(target, link, ec);
    if (ec) why = ec.message();
    return !ec;
}
#endif

}  // namespace testing_support
