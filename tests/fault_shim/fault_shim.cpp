// A fault-injection library for the command-line tests (Linux only). Loaded
// into a tool's process with LD_PRELOAD, it stands between the program and
// read, pread, write, pwrite, pwritev and copy_file_range (and close, fsync,
// ftruncate, renameat and unlinkat), and makes the calls that touch one
// file misbehave the way a disk, a network file system or a signal can.
// Everything is set through the environment:
//
//   FAULT_SHIM_PATH    a pattern (fnmatch, e.g. "*/in.pac") for the resolved
//                      path of the file to act on; without it nothing changes
//   FAULT_SHIM_SIDE    "read" (reads from the file) or "write" (writes to it)
//   FAULT_SHIM_MODE    what the calls within the range do:
//                        fail   fail: EIO for reads, ENOSPC for writes
//                        end    return 0, as at the end of the file
//                        short  move at most FAULT_SHIM_CHUNK bytes each
//                        eintr  every other call fails with EINTR first
//                        none   nothing (for FAULT_SHIM_NOCOPY alone)
//   FAULT_SHIM_FROM,   the range of file positions the mode applies to
//   FAULT_SHIM_TO      (default: from 0 to the end); a call that starts
//                      before the range and reaches into it stops at its
//                      start, as a partial transfer
//   FAULT_SHIM_CHUNK   the largest transfer in "short" mode (default 1)
//   FAULT_SHIM_NOCOPY  EXDEV, EINVAL, ENOSYS or EOPNOTSUPP: copy_file_range on
//                      the file fails with that error, so that the caller
//                      must fall back to reading and writing
//   FAULT_SHIM_NOCOPY_FROM
//                      the position from which copy_file_range fails
//                      (default 0; FAULT_SHIM_FROM and _TO do not apply)
//   FAULT_SHIM_DELAY   microseconds that each call within the range waits
//                      before it runs (with "short", a pace: FAULT_SHIM_CHUNK
//                      bytes per FAULT_SHIM_DELAY)
//   FAULT_SHIM_HOLD,   a path and a file position: a call that reaches past
//   FAULT_SHIM_HOLD_AT the position stops there, as a partial transfer, and
//                      the first call from there on waits until something
//                      exists at the path (the test makes it to let the run
//                      go on); the mode applies as usual afterwards. While
//                      it waits, a file "<path>.waiting" exists, so that the
//                      test knows the run has reached the hold
//   FAULT_SHIM_CALLS   calls that fail with EIO on the file, among close,
//                      fsync (fdatasync too), ftruncate, rename (renameat
//                      too; the file is the one renamed) and unlink
//                      (unlinkat), separated by commas; each fails once,
//                      the first time it is made on the file, unless
//                      FAULT_SHIM_ALWAYS is set. close still closes.
//   FAULT_SHIM_CALLS_ERROR
//                      the code those calls fail with instead of EIO:
//                      EBUSY, EPERM or EXDEV (a rename the system refuses)
//                      With FAULT_SHIM_HOLD, the first of them that fails
//                      waits at the hold before it returns (and no transfer
//                      is held).
//   FAULT_SHIM_NEW_FAIL_AFTER
//                      a count (0 too): once that many allocations (operator
//                      new) were made on threads other than the process's
//                      first one, every later one there throws
//                      std::bad_alloc, as when memory runs out
//                      (FAULT_SHIM_PATH is not needed)
//   FAULT_SHIM_REPORT  a file to which, at exit, one line is appended: the
//                      number of calls that were changed, so that a test can
//                      tell that the faults really happened (with
//                      FAULT_SHIM_NEW_FAIL_AFTER, the allocations that failed
//                      alone: a sanitizer's allocator may take them all)
//
// The tools call it from several threads at once: the counts are atomic.
//
// A call's position is its explicit offset, or the descriptor's current
// position for read and write (0 where there is none, as on a pipe).

#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <new>

namespace {

enum class Mode { none, fail, end, shortTransfer, eintr };

struct Config {
    bool active = false;
    const char* pattern = nullptr;
    bool writeSide = false;
    Mode mode = Mode::none;
    uint64_t from = 0;
    uint64_t to = UINT64_MAX;
    uint64_t chunk = 1;
    int noCopyError = 0;
    uint64_t noCopyFrom = 0;
    const char* calls = nullptr;
    int callError = EIO;
    bool always = false;
    const char* report = nullptr;
    uint64_t delay = 0;
    const char* hold = nullptr;
    uint64_t holdAt = 0;
    bool newFails = false;  // FAULT_SHIM_NEW_FAIL_AFTER is set
    uint64_t newFailAfter = 0;
};

Config config;
std::atomic<unsigned long> changedCalls{0};
std::atomic<unsigned long> failedNews{0};
std::atomic<bool> interruptedLast{false};
std::atomic<bool> held{false};  // a call waited at FAULT_SHIM_HOLD_AT: no more holding

uint64_t number(const char* name, uint64_t fallback) {
    const char* text = getenv(name);
    return text != nullptr && *text != '\0' ? strtoull(text, nullptr, 10) : fallback;
}

int errorNamed(const char* name) {
    if (name == nullptr) return 0;
    if (strcmp(name, "EXDEV") == 0) return EXDEV;
    if (strcmp(name, "EINVAL") == 0) return EINVAL;
    if (strcmp(name, "ENOSYS") == 0) return ENOSYS;
    if (strcmp(name, "EOPNOTSUPP") == 0) return EOPNOTSUPP;
    return 0;
}

__attribute__((constructor)) void configure() {
    config.pattern = getenv("FAULT_SHIM_PATH");
    config.active = config.pattern != nullptr && *config.pattern != '\0';
    const char* side = getenv("FAULT_SHIM_SIDE");
    config.writeSide = side != nullptr && strcmp(side, "write") == 0;
    const char* mode = getenv("FAULT_SHIM_MODE");
    if (mode != nullptr) {
        if (strcmp(mode, "fail") == 0) config.mode = Mode::fail;
        if (strcmp(mode, "end") == 0) config.mode = Mode::end;
        if (strcmp(mode, "short") == 0) config.mode = Mode::shortTransfer;
        if (strcmp(mode, "eintr") == 0) config.mode = Mode::eintr;
    }
    config.from = number("FAULT_SHIM_FROM", 0);
    config.to = number("FAULT_SHIM_TO", UINT64_MAX);
    config.chunk = number("FAULT_SHIM_CHUNK", 1);
    if (config.chunk == 0) config.chunk = 1;
    config.noCopyError = errorNamed(getenv("FAULT_SHIM_NOCOPY"));
    config.noCopyFrom = number("FAULT_SHIM_NOCOPY_FROM", 0);
    config.calls = getenv("FAULT_SHIM_CALLS");
    const char* callError = getenv("FAULT_SHIM_CALLS_ERROR");
    if (callError != nullptr && strcmp(callError, "EBUSY") == 0) config.callError = EBUSY;
    if (callError != nullptr && strcmp(callError, "EPERM") == 0) config.callError = EPERM;
    if (callError != nullptr && strcmp(callError, "EXDEV") == 0) config.callError = EXDEV;
    config.always = getenv("FAULT_SHIM_ALWAYS") != nullptr;
    config.report = getenv("FAULT_SHIM_REPORT");
    config.delay = number("FAULT_SHIM_DELAY", 0);
    config.hold = getenv("FAULT_SHIM_HOLD");
    if (config.hold != nullptr && *config.hold == '\0') config.hold = nullptr;
    config.holdAt = number("FAULT_SHIM_HOLD_AT", 0);
    config.newFails = getenv("FAULT_SHIM_NEW_FAIL_AFTER") != nullptr;
    config.newFailAfter = number("FAULT_SHIM_NEW_FAIL_AFTER", 0);
}

void pause(uint64_t microseconds) {
    timespec wait{static_cast<time_t>(microseconds / 1000000),
                  static_cast<long>(microseconds % 1000000 * 1000)};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

// The hold: waits, once, until something exists at FAULT_SHIM_HOLD.
void waitForRelease() {
    if (held.exchange(true)) return;
    const int saved = errno;
    char waiting[PATH_MAX];
    snprintf(waiting, sizeof waiting, "%s.waiting", config.hold);
    const int marker = open(waiting, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (marker >= 0) close(marker);
    struct stat info;
    while (stat(config.hold, &info) != 0) pause(10000);
    unlink(waiting);
    errno = saved;
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using WriteFn = ssize_t (*)(int, const void*, size_t);

__attribute__((destructor)) void report() {
    if (config.report == nullptr) return;
    const int fd = open(config.report, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char line[32];
    const int length = snprintf(line, sizeof line, "%lu\n",
                                config.newFails ? failedNews.load() : changedCalls.load());
    static const WriteFn realWrite = next<WriteFn>("write");
    if (length > 0 && realWrite(fd, line, static_cast<size_t>(length)) < 0) {
        // Nothing more can be done: the test sees no report and fails.
    }
    close(fd);
}

// Whether `fd` is the file to act on, judged by its resolved path.
bool targets(int fd) {
    if (!config.active || fd < 0) return false;
    char link[64];
    char path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0) return false;
    path[length] = '\0';
    return fnmatch(config.pattern, path, 0) == 0;
}

// Whether the file named `name` in the folder `folder` (a descriptor, or
// AT_FDCWD) is the file to act on.
bool targetsName(int folder, const char* name) {
    if (!config.active || name == nullptr) return false;
    char path[PATH_MAX * 2];
    if (name[0] == '/') {
        snprintf(path, sizeof path, "%s", name);
    } else {
        char link[64];
        char base[PATH_MAX];
        ssize_t length = -1;
        if (folder == AT_FDCWD) {
            length = getcwd(base, sizeof base) != nullptr ? static_cast<ssize_t>(strlen(base)) : -1;
        } else {
            snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
            length = readlink(link, base, sizeof base - 1);
        }
        if (length <= 0) return false;
        base[length] = '\0';
        snprintf(path, sizeof path, "%s/%s", base, name);
    }
    return fnmatch(config.pattern, path, 0) == 0;
}

// Whether the call `call` is to fail now (see FAULT_SHIM_CALLS), the file
// being the target.
bool failsNow(const char* call) {
    if (config.calls == nullptr) return false;
    const size_t length = strlen(call);
    for (const char* at = config.calls; (at = strstr(at, call)) != nullptr; at += length) {
        const bool starts = at == config.calls || at[-1] == ',';
        const bool ends = at[length] == '\0' || at[length] == ',';
        if (!starts || !ends) continue;
        static const char* const kNames[] = {"close", "fsync", "ftruncate", "rename", "unlink"};
        static std::atomic<unsigned> failed{0};
        unsigned bit = 0;
        for (unsigned i = 0; i < 5; ++i) {
            if (strcmp(kNames[i], call) == 0) bit = 1u << i;
        }
        if (!config.always && (failed.fetch_or(bit) & bit) != 0) return false;
        ++changedCalls;
        if (config.hold != nullptr) waitForRelease();
        return true;
    }
    return false;
}

uint64_t currentPosition(int fd) {
    const off_t position = lseek(fd, 0, SEEK_CUR);
    return position < 0 ? 0 : static_cast<uint64_t>(position);
}

// What to do with one call of `count` bytes at `position` on the target.
struct Decision {
    bool intercept = false;  // return `result` with `error` instead of calling
    ssize_t result = 0;
    int error = 0;
    size_t count = 0;  // otherwise: call with this many bytes
};

Decision decide(uint64_t position, size_t count, bool copyCall) {
    Decision decision;
    decision.count = count;
    if (count == 0) return decision;
    if (config.hold != nullptr && config.calls == nullptr && !held.load()) {
        if (position < config.holdAt) {
            count = static_cast<size_t>(std::min<uint64_t>(count, config.holdAt - position));
            decision.count = count;
        } else {
            waitForRelease();
        }
    }
    if (config.delay != 0 && position >= config.from && position < config.to) {
        pause(config.delay);
    }
    if (copyCall && config.noCopyError != 0) {
        if (position >= config.noCopyFrom) {
            decision.intercept = true;
            decision.result = -1;
            decision.error = config.noCopyError;
            ++changedCalls;
            return decision;
        }
        // The kernel copies up to there; the next call is refused.
        decision.count =
            static_cast<size_t>(std::min<uint64_t>(count, config.noCopyFrom - position));
    }
    if (config.mode != Mode::none && position < config.to) {
        if (position < config.from) {
            // Stop at the start of the range; the next call starts inside it.
            decision.count = static_cast<size_t>(
                std::min<uint64_t>(decision.count, config.from - position));
        } else if (config.mode == Mode::fail) {
            decision.intercept = true;
            decision.result = -1;
            decision.error = config.writeSide ? ENOSPC : EIO;
        } else if (config.mode == Mode::end) {
            decision.intercept = true;
            decision.result = 0;
        } else if (config.mode == Mode::shortTransfer) {
            decision.count = static_cast<size_t>(std::min<uint64_t>(decision.count, config.chunk));
        } else if (config.mode == Mode::eintr) {
            // Every other call is interrupted before it moves a byte.
            interruptedLast = !interruptedLast;
            if (interruptedLast) {
                decision.intercept = true;
                decision.result = -1;
                decision.error = EINTR;
            }
        }
        // A transfer that starts in the range never reaches past its end.
        if (!decision.intercept && position >= config.from &&
            config.to - position < decision.count) {
            decision.count = static_cast<size_t>(config.to - position);
        }
    }
    if (decision.intercept || decision.count != count) ++changedCalls;
    return decision;
}

ssize_t intercepted(const Decision& decision) {
    errno = decision.error;
    return decision.result;
}

// The positioned calls, for both widths of offset.
template <typename Offset>
ssize_t positionedRead(ssize_t (*real)(int, void*, size_t, Offset), int fd, void* bytes,
                       size_t count, Offset position) {
    if (config.writeSide || !targets(fd)) return real(fd, bytes, count, position);
    const Decision decision = decide(static_cast<uint64_t>(position), count, false);
    return decision.intercept ? intercepted(decision) : real(fd, bytes, decision.count, position);
}

template <typename Offset>
ssize_t positionedWrite(ssize_t (*real)(int, const void*, size_t, Offset), int fd,
                        const void* bytes, size_t count, Offset position) {
    if (!config.writeSide || !targets(fd)) return real(fd, bytes, count, position);
    const Decision decision = decide(static_cast<uint64_t>(position), count, false);
    return decision.intercept ? intercepted(decision) : real(fd, bytes, decision.count, position);
}

// A gathered write: as one write of the parts joined.
template <typename Offset>
ssize_t positionedGatheredWrite(ssize_t (*real)(int, const iovec*, int, Offset), int fd,
                                const iovec* parts, int count, Offset position) {
    if (!config.writeSide || !targets(fd) || count <= 0 || count > IOV_MAX) {
        return real(fd, parts, count, position);
    }
    size_t total = 0;
    for (int i = 0; i < count; ++i) total += parts[i].iov_len;
    const Decision decision = decide(static_cast<uint64_t>(position), total, false);
    if (decision.intercept) return intercepted(decision);
    // The parts cut to the bytes the decision lets through (no allocation:
    // operator new may be made to fail).
    iovec cut[IOV_MAX];
    int used = 0;
    for (size_t left = decision.count; used < count && left > 0; ++used) {
        cut[used].iov_base = parts[used].iov_base;
        cut[used].iov_len = std::min(left, parts[used].iov_len);
        left -= cut[used].iov_len;
    }
    return real(fd, cut, used, position);
}

std::atomic<uint64_t> otherThreadNews{0};

}  // namespace

// Every allocation of the program (libstdc++'s other forms of operator new
// come here too): a failure as FAULT_SHIM_NEW_FAIL_AFTER asks, otherwise the
// next library's operator new (a sanitizer's, whose delete must match it).
void* operator new(std::size_t size) {
    if (config.newFails && syscall(SYS_gettid) != getpid() &&
        otherThreadNews.fetch_add(1) >= config.newFailAfter) {
        ++failedNews;
        throw std::bad_alloc();
    }
    static const auto real =
        next<void* (*)(std::size_t)>(sizeof(std::size_t) == 8 ? "_Znwm" : "_Znwj");
    return real(size);
}

extern "C" {

ssize_t read(int fd, void* bytes, size_t count) {
    static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    if (config.writeSide || !targets(fd)) return real(fd, bytes, count);
    const Decision decision = decide(currentPosition(fd), count, false);
    return decision.intercept ? intercepted(decision) : real(fd, bytes, decision.count);
}

ssize_t write(int fd, const void* bytes, size_t count) {
    static const auto real = next<WriteFn>("write");
    if (!config.writeSide || !targets(fd)) return real(fd, bytes, count);
    const Decision decision = decide(currentPosition(fd), count, false);
    return decision.intercept ? intercepted(decision) : real(fd, bytes, decision.count);
}

ssize_t pread(int fd, void* bytes, size_t count, off_t position) {
    static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    return positionedRead(real, fd, bytes, count, position);
}

ssize_t pread64(int fd, void* bytes, size_t count, off64_t position) {
    static const auto real = next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
    return positionedRead(real, fd, bytes, count, position);
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t position) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return positionedWrite(real, fd, bytes, count, position);
}

ssize_t pwrite64(int fd, const void* bytes, size_t count, off64_t position) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    return positionedWrite(real, fd, bytes, count, position);
}

ssize_t pwritev(int fd, const iovec* parts, int count, off_t position) {
    static const auto real = next<ssize_t (*)(int, const iovec*, int, off_t)>("pwritev");
    return positionedGatheredWrite(real, fd, parts, count, position);
}

ssize_t pwritev64(int fd, const iovec* parts, int count, off64_t position) {
    static const auto real = next<ssize_t (*)(int, const iovec*, int, off64_t)>("pwritev64");
    return positionedGatheredWrite(real, fd, parts, count, position);
}

int close(int fd) {
    static const auto real = next<int (*)(int)>("close");
    if (!targets(fd) || !failsNow("close")) return real(fd);
    real(fd);  // a close that fails has still released the descriptor
    errno = config.callError;
    return -1;
}

int fsync(int fd) {
    static const auto real = next<int (*)(int)>("fsync");
    if (targets(fd) && failsNow("fsync")) {
        errno = config.callError;
        return -1;
    }
    return real(fd);
}

int fdatasync(int fd) {
    static const auto real = next<int (*)(int)>("fdatasync");
    if (targets(fd) && failsNow("fsync")) {
        errno = config.callError;
        return -1;
    }
    return real(fd);
}

int ftruncate(int fd, off_t length) {
    static const auto real = next<int (*)(int, off_t)>("ftruncate");
    if (targets(fd) && failsNow("ftruncate")) {
        errno = config.callError;
        return -1;
    }
    return real(fd, length);
}

int ftruncate64(int fd, off64_t length) {
    static const auto real = next<int (*)(int, off64_t)>("ftruncate64");
    if (targets(fd) && failsNow("ftruncate")) {
        errno = config.callError;
        return -1;
    }
    return real(fd, length);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    if (targetsName(fromFolder, from) && failsNow("rename")) {
        errno = config.callError;
        return -1;
    }
    return real(fromFolder, from, toFolder, to);
}

int rename(const char* from, const char* to) {
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    if (targetsName(AT_FDCWD, from) && failsNow("rename")) {
        errno = config.callError;
        return -1;
    }
    return real(from, to);
}

int unlinkat(int folder, const char* name, int flags) {
    static const auto real = next<int (*)(int, const char*, int)>("unlinkat");
    if (targetsName(folder, name) && failsNow("unlink")) {
        errno = config.callError;
        return -1;
    }
    return real(folder, name, flags);
}

ssize_t copy_file_range(int in, loff_t* inPosition, int out, loff_t* outPosition, size_t count,
                        unsigned int flags) {
    static const auto real =
        next<ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned int)>("copy_file_range");
    const int fd = config.writeSide ? out : in;
    const loff_t* const explicitPosition = config.writeSide ? outPosition : inPosition;
    if (!targets(fd)) return real(in, inPosition, out, outPosition, count, flags);
    const uint64_t position = explicitPosition != nullptr
                                  ? static_cast<uint64_t>(*explicitPosition)
                                  : currentPosition(fd);
    const Decision decision = decide(position, count, true);
    return decision.intercept ? intercepted(decision)
                              : real(in, inPosition, out, outPosition, decision.count, flags);
}

}  // extern "C"
