/*
 * Starts child processes on POSIX with a chosen folder, descriptors and signal state, and waits
 * for them against a deadline, so that a hung tool fails its test instead of stalling the run.
 * runBounded ties the steps together: startChild forks and executes with output sent to scratch
 * files, waitBounded polls until the child ends or is killed, and the files are read back before
 * the scratch folder goes. The other helpers prepare launches and fixtures or look at what a run
 * left behind.
 */
#include "bounded_run.h"

#ifndef _WIN32
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace testing_support {

namespace {

// The signals the tools handle start as they would from a shell (a test
// runner may have changed them), unless the case ignores them.
void resetSignals(const std::vector<int>& ignored) {
    // The mask of blocked signals survives fork and exec, so a signal blocked in the test runner
    // would stay blocked in the tool.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // An ignored signal stays ignored across exec, hence the explicit reset. SIGKILL and SIGSTOP
    // cannot be changed. The case's own list has to follow this loop, which would undo it.
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) std::signal(signal, SIG_DFL);
    }
    for (int signal : ignored) std::signal(signal, SIG_IGN);
    // A signal that dumps a core leaves no file in the folders checked.
    const struct rlimit noCore {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
}

}  // namespace

pid_t startChild(const std::string& program, const std::vector<std::string>& args,
            const Launch& launch, const std::string& outFile, const std::string& errFile) {
    // argv points into these strings, so the vector is complete before the first pointer is taken;
    // growing it later could move them.
    std::vector<std::string> strings{launch.argv0.empty() ? program : launch.argv0};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        resetSignals(launch.ignored);
        // Only -2 asks for the default. Any other negative value fails the check below and ends
        // the child with 127.
        const int in = launch.in == -2 ? ::open("/dev/null", O_RDONLY) : launch.in;
        const int out = launch.out == -2 ? ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                                         : launch.out;
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0) {
            _exit(127);
        }
        // The output files are open by now, so a relative path for them counts from the parent's
        // folder, while a relative `program` counts from the new one.
        if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0) _exit(127);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

int waitBounded(pid_t pid, double seconds, const char* what) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    for (;;) {
        // Asked before the deadline is checked, so a child that has already ended is reaped
        // normally even when no time is left.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0) return -1;
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            // After SIGKILL a blocking wait is short, and it reaps the child so that no zombie
            // stays.
            waitpid(pid, &status, 0);
            ADD_FAILURE() << what << " did not end within " << seconds << " s";
            return -1;
        }
        usleep(5000);
    }
    // An exit with 3 gives 3; death by signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

RunResult runBounded(const std::string& program, const std::vector<std::string>& args,
                     const Launch& launch) {
    TempDir scratch;
    const pid_t pid = startChild(program, args, launch, scratch / "out", scratch / "err");
    RunResult result;
    if (pid < 0) return result;
    result.exitCode = waitBounded(pid, launch.seconds, program.c_str());
    // With a descriptor of the caller's, the scratch file was never created and readBytes would
    // throw.
    if (launch.out == -2) result.out = readBytes(scratch / "out");
    result.err = readBytes(scratch / "err");
    return result;
}

Launch inFolder(const std::string& cwd) {
    Launch launch;
    launch.cwd = cwd;
    return launch;
}

RunResult shell(const std::string& tool, const std::string& command, const std::string& cwd) {
    Launch launch;
    launch.cwd = cwd;
    return runBounded("/bin/sh", {"-c", command, tool}, launch);
}

mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // The mask drops the file type and keeps the set-id and sticky bits: 0100644 becomes 0644.
    // After a failed stat the zeroed struct gives 0.
    return info.st_mode & 07777;
}

std::vector<std::string> leftovers(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& name : listFolder(folder)) {
        if (name.find(".arcmerge-") != std::string::npos ||
            name.find(".arcsplit-") != std::string::npos) {
            found.push_back(name);
        }
    }
    return found;
}

std::string listOf(const std::vector<FixtureEntry>& entries) {
    std::string list;
    for (const FixtureEntry& e : entries) {
        list += e.name + " " + std::to_string(e.opaque1) + " " + std::to_string(e.opaque2) + " " +
                std::to_string(e.opaque3) + "\n";
    }
    return list;
}

FixtureEntry absentEntry(const std::string& name, uint32_t o1, uint32_t o2, uint32_t o3) {
    FixtureEntry entry{name, "", o1, o2, o3};
    entry.absent = true;
    return entry;
}

std::string longName(int i) {
    // Adding 10000 keeps five digits for 0 to 89999, so names sort in number order. The length is
    // 6 + 5 + 1 + 230 = 242 characters, under the 255 bytes that common file systems allow.
    return "entry-" + std::to_string(10000 + i) + "-" + std::string(230, 'n');
}

}  // namespace testing_support
#endif  // !_WIN32
