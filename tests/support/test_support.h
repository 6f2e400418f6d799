// Shared test helpers: scratch folders, whole-file I/O, archive fixtures built
// byte by byte from the format's layout, and running the real programs.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archive_layout.h"

namespace testing_support {

// A fresh, empty folder that is removed with everything in it at the end of
// the scope. path() ends with a separator, ready to be used as a prefix.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

void writeBytes(const std::string& path, const std::string& bytes);
std::string readBytes(const std::string& path);  // whole file, binary
bool exists(const std::string& path);
std::vector<std::string> listFolder(const std::string& folder);  // sorted names
// Makes the folder `path` with its parents, as "mkdir -p" does; on Windows
// `path` is read in the ANSI code page, as the tools read names.
bool makeFolders(const std::string& path);

// Why no symbolic link can be made here, or an empty string where one can:
// on Windows without the privilege to make one (or developer mode); under
// wine never, its CreateSymbolicLinkW being a stub that makes no link.
std::string symbolicLinksMissing();
// Makes a symbolic link at `link` that leads to `target` (as written:
// relative to the link's folder, or absolute); on Windows a folder link
// where `target` names a folder. False with the reason in `why`.
bool makeSymbolicLink(const std::string& target, const std::string& link, std::string& why);

// Four bytes, least significant first, written independently of the product code.
std::string le32(uint32_t value);

// `size` bytes that differ from position to position and from seed to seed,
// so that a byte taken from the wrong place never passes for the right one.
std::string patternBytes(std::size_t size, uint32_t seed);

// One entry of an archive fixture: its directory fields and the data bytes
// that belong in the data area (laid out back to back in order).
struct FixtureEntry {
    std::string name;
    std::string data;
    uint32_t opaque1 = 0;
    uint32_t opaque2 = 0;
    uint32_t opaque3 = 0;
    bool absent = false;  // no data: offset 0 and length 0
};

// An archive exactly as a correct writer lays it out.
std::string buildArchive(const std::vector<FixtureEntry>& entries);

// Raw pieces for hostile archives: header fields and an arbitrary tail.
std::string rawHeader(uint32_t archiveSize, uint32_t reserved, uint32_t dataOffset,
                      uint32_t fileCount, const std::string& magic = "PACK");
std::string rawEntry(const std::string& name, uint32_t opaque1, uint32_t offset,
                     uint32_t length, uint32_t opaque2, uint32_t opaque3);

struct RunResult {
    int exitCode = -1000;  // as a shell sees it: 255 for a return of -1
    std::string out;       // everything the program wrote on standard output
    std::string err;       // everything it wrote on standard error
};

// Variables set in a child's environment on top of this process's own (one
// already there is replaced), name and value.
using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs `program` with `args` in the working folder `cwd` (the current folder
// when empty) as a real child process, with `extra` added to its environment.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& cwd = std::string(), const Environment& extra = {});

// The environment that loads `library` into a child before its own
// libraries (LD_PRELOAD), also into a program built with AddressSanitizer,
// which refuses that unless told not to.
Environment preloading(const std::string& library);

// A program under test: `built`, where the build put it, or, when the
// environment names a folder in ARCTOOLS_TOOL_DIR, the file of the same name
// there (CI runs copies of the tools and of some tests as another user).
std::string toolPath(const std::string& built);

#ifdef _WIN32
// `text` in the ANSI code page that this process runs in, or an empty string
// when the code page has no exact spelling of it.
std::string inCodePage(const std::wstring& text);

// `text` as Windows gives it to a program with a plain main in this code
// page: a character the code page lacks becomes a look-alike or "?".
std::string bestFit(const std::wstring& text);

// Runs `program` with arguments given as wide characters, as a user types
// them whatever the code page.
RunResult runWide(const std::string& program, const std::vector<std::wstring>& args,
                  const std::string& cwd = std::string());
#endif

inline RunResult runArcsplit(const std::vector<std::string>& args,
                             const std::string& cwd = std::string(),
                             const Environment& extra = {}) {
    return run(toolPath(ARCSPLIT_EXE), args, cwd, extra);
}
inline RunResult runArcmerge(const std::vector<std::string>& args,
                             const std::string& cwd = std::string(),
                             const Environment& extra = {}) {
    return run(toolPath(ARCMERGE_EXE), args, cwd, extra);
}
inline RunResult runArclist(const std::vector<std::string>& args,
                            const std::string& cwd = std::string(),
                            const Environment& extra = {}) {
    return run(toolPath(ARCLIST_EXE), args, cwd, extra);
}

#ifndef _WIN32
// True when a pseudo-terminal can be opened here (a chroot or a container
// without /dev/pts has none); otherwise `why` says so.
bool pseudoTerminalAvailable(std::string& why);

// `program` run on a pseudo-terminal of its own, as from a person's terminal
// (it is the session's controlling terminal, and the run its foreground
// job): standard input, output and error are the terminal, except that
// standard output or error go into the file `outFile` or `errFile` when one
// is named, and that standard output goes through a pipe to the program
// `relay` (a command line, such as {"/bin/cat"}) when one is given, which
// writes it to the terminal, as "program | cat" in a shell does. The test
// reads what the terminal shows, as it arrives. A run still going at the end
// of the scope is killed, its relay too.
class TerminalRun {
public:
    TerminalRun(const std::string& program, const std::vector<std::string>& args,
                const std::string& cwd = std::string(), const Environment& extra = {},
                const std::string& outFile = std::string(),
                const std::string& errFile = std::string(),
                const std::vector<std::string>& relay = {});
    ~TerminalRun();
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    bool started() const { return pid_ > 0; }
    // Reads what the terminal shows for `seconds`, at most `most` bytes;
    // false once the terminal has no more to show (the run ended).
    bool readFor(double seconds, std::size_t most = static_cast<std::size_t>(-1));
    // Reads until `wanted` has appeared in seen(), for at most `seconds`.
    bool readUntil(const std::string& wanted, double seconds);
    // Sends the signal `number` to the run (SIGSTOP, SIGCONT, SIGINT...).
    void signal(int number);
    // Types `keys` at the terminal, as a person does ("\x1a" is Ctrl-Z);
    // false when they could not be typed.
    bool type(const std::string& keys);
    // Reads until the run ends, and what it and its relay still show, for at
    // most `seconds`; its wait status, or -1 when it did not end.
    int finish(double seconds);

    // Everything the terminal showed so far.
    const std::string& seen() const { return seen_; }
    // Seconds since the run was started; when the byte at `offset` of seen()
    // arrived; when the run was seen to end.
    double now() const;
    double arrival(std::size_t offset) const;
    double endedAt() const { return endedAt_; }

private:
    std::chrono::steady_clock::time_point start_;
    int terminal_ = -1;
    int pid_ = -1;
    int relay_ = -1;  // the relay's process
    bool ended_ = false;
    int status_ = 0;
    double endedAt_ = 0;
    std::string seen_;
    std::vector<std::pair<std::size_t, double>> arrived_;  // end of each read, and when
};
#endif

// True when this process runs as root, where permissions do not stop it
// (never on Windows).
bool runningAsRoot();

#ifndef _WIN32
// Runs `program` as an unprivileged user: as the user nobody (through
// setpriv) when this process is root, otherwise as this process's own user.
// `cwd` and what the run writes there must be open to that user.
RunResult runUnprivileged(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd = std::string(), const Environment& extra = {});
// The user and group ids that runUnprivileged() runs as.
unsigned unprivilegedUser();
unsigned unprivilegedGroup();

// A file system of its own of `kib` KiB mounted on the folder `path` for the
// scope, so that a disk is full at a known point: a tmpfs, or `type` ("ext2",
// "ext4") made in an image file of that size and mounted through a loop
// device (ext2 reserves no room ahead; ext4 keeps what a failed reservation
// took until the file is cut; no room is kept for root). The root folder of
// a new one may be written by every user. Mounting needs root; where it
// fails, mounted() is false and why() says why.
class SmallDisk {
public:
    // `files`: for a tmpfs, the most files and folders it holds (0: the
    // system's own limit).
    SmallDisk(const std::string& path, unsigned kib, const std::string& type = "tmpfs",
              unsigned files = 0);
    // The room left for an unprivileged user, in bytes.
    uint64_t freeBytes() const;
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    std::string path_;
    std::string image_;
    bool mounted_ = false;
    std::string why_;
};
#endif

// The bytes a text-mode write of `text` leaves on disk: "\n" is CR LF on
// Windows, and nothing changes elsewhere. The tools write the file list in
// text mode, so tests compare a written list with textFileBytes(expected).
std::string textFileBytes(const std::string& text);

}  // namespace testing_support
