#include "test_support.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <process.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace testing_support {

namespace {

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
    fs::remove_all(dir);
    fs::create_directories(dir);
    path_ = dir.string();
    path_ += static_cast<char>(fs::path::preferred_separator);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only files or folders behind; make them removable.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write fixture " + path);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write fixture " + path);
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

std::vector<std::string> listFolder(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) {
        names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string le32(uint32_t value) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

std::string rawHeader(uint32_t archiveSize, uint32_t reserved, uint32_t dataOffset,
                      uint32_t fileCount, const std::string& magic) {
    return magic + le32(archiveSize) + le32(reserved) + le32(dataOffset) + le32(fileCount);
}

std::string rawEntry(const std::string& name, uint32_t opaque1, uint32_t offset,
                     uint32_t length, uint32_t opaque2, uint32_t opaque3) {
    return name + std::string(1, '\0') + le32(opaque1) + le32(offset) + le32(length) +
           le32(opaque2) + le32(opaque3);
}

std::string buildArchive(const std::vector<FixtureEntry>& entries) {
    uint32_t dataOffset = 24;
    for (const auto& e : entries) dataOffset += static_cast<uint32_t>(e.name.size()) + 21;
    std::string directory;
    std::string data;
    for (const auto& e : entries) {
        const uint32_t offset = e.absent ? 0 : dataOffset + static_cast<uint32_t>(data.size());
        const uint32_t length = e.absent ? 0 : static_cast<uint32_t>(e.data.size());
        directory += rawEntry(e.name, e.opaque1, offset, length, e.opaque2, e.opaque3);
        if (!e.absent) data += e.data;
    }
    const uint32_t total = dataOffset + static_cast<uint32_t>(data.size());
    return rawHeader(total, 0, dataOffset, static_cast<uint32_t>(entries.size())) + directory +
           le32(0) + data;
}

#ifdef _WIN32
namespace {
std::string quoteWindows(const std::string& arg) {
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
        } else if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
            out += '"';
            backslashes = 0;
            continue;
        } else {
            backslashes = 0;
        }
        out += c;
    }
    out.append(backslashes, '\\');
    return out + "\"";
}
}  // namespace

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& cwd) {
    TempDir scratch;
    const std::string outFile = scratch / "stdout";
    const std::string errFile = scratch / "stderr";
    std::string command = "\"";
    if (!cwd.empty()) command += "cd /d " + quoteWindows(cwd) + " && ";
    command += quoteWindows(program);
    for (const auto& arg : args) command += " " + quoteWindows(arg);
    command += " >" + quoteWindows(outFile) + " 2>" + quoteWindows(errFile) + "\"";
    RunResult result;
    result.exitCode = std::system(command.c_str()) & 0xFF;
    result.out = readBytes(outFile);
    result.err = readBytes(errFile);
    return result;
}
#else
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& cwd) {
    TempDir scratch;
    const std::string outFile = scratch / "stdout";
    const std::string errFile = scratch / "stderr";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        execv(program.c_str(), argv.data());
        _exit(127);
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

}  // namespace testing_support
