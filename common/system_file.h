// The one place where the tools meet the operating system's own file API
// (POSIX open/pread/pwrite/fstat, or their Windows equivalents): files opened
// by handle, read and written at explicit positions, told apart by identity,
// and byte ranges copied from one file to another without passing through a
// whole-file buffer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <cstddef>
#include <string>

// Where a file's bytes live: the volume and the file's number on it (device
// and inode, or the Windows volume serial and 128-bit file id). Two paths,
// hard links or handles reach the same file exactly when their identities
// match. Where a Windows volume reports no usable file id (some network
// servers give every file the same one), `finalPath` holds the path that the
// system resolves the open file to, and that is compared instead.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t index = 0;
    uint64_t indexHigh = 0;  // the upper half of a 128-bit file id
    std::string finalPath;   // set only where the file id is unusable

    bool operator==(const FileIdentity& other) const {
        if (!finalPath.empty() || !other.finalPath.empty()) return finalPath == other.finalPath;
        return volume == other.volume && index == other.index && indexHigh == other.indexHigh;
    }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// The identity of a file from what its volume reports: the volume's number
// and the 16 bytes of the file's id, least significant first. An id of all
// zero bits or all one bits tells no file from another: then `finalPath()`
// is asked for the path the system resolves the file to (empty when it
// cannot tell, and the file is then only itself).
template <typename FinalPath>
FileIdentity identityFromId(uint64_t volume, const unsigned char (&id)[16],
                            FinalPath finalPath) {
    FileIdentity identity;
    identity.volume = volume;
    bool zero = true;
    bool ones = true;
    for (int i = 0; i < 16; ++i) {
        zero = zero && id[i] == 0;
        ones = ones && id[i] == 0xFF;
        (i < 8 ? identity.index : identity.indexHigh) |= uint64_t{id[i]} << (8 * (i % 8));
    }
    if (zero || ones) {
        identity.finalPath = finalPath();
        if (identity.finalPath.empty()) identity.finalPath = "?";  // equal to nothing real
    }
    return identity;
}

// A pipe is a named pipe (FIFO) or a socket; other is a device. A link is a
// symbolic link, which only linkStatus() reports.
enum class FileKind { regular, folder, pipe, link, other };

// What one status call tells about an open file.
struct FileStatus {
    FileKind kind = FileKind::other;
    uint64_t size = 0;  // meaningful for regular files only
    FileIdentity identity;
    uint32_t links = 1;  // names (hard links) the file has
    uint32_t mode = 0;   // POSIX permission bits (07777), 0 on Windows
    uint32_t owner = 0;  // POSIX user and group ids, 0 on Windows
    uint32_t group = 0;
};

// How a reservation of disk space ended (SystemFile::reserve()).
enum class Reservation {
    reserved,     // the space is the file's: writes there need no more
    unsupported,  // the file system (or the file) reserves nothing ahead
    failed        // no room (a full disk, a quota, the file size limit)
};

class SystemFile;

// A folder held open, in which files are then made, opened, renamed and
// removed by name. On POSIX systems that goes through its descriptor
// (openat, renameat, unlinkat): once it is open no later step walks its
// path again, so nothing put on the path meanwhile (a symbolic link, another
// folder) changes where those steps land, and a name in it works however
// long the folder's path is. On Windows the folder's path is joined with
// the name.
class SystemFolder {
public:
    SystemFolder() = default;
    ~SystemFolder();
    SystemFolder(const SystemFolder&) = delete;
    SystemFolder& operator=(const SystemFolder&) = delete;

    // Opens the folder `path` ("" is the current folder; otherwise it ends
    // with a separator, as the text before a name). False, with error().
    bool open(const std::string& path);
    bool isOpen() const { return handle_ != -1; }
    const std::string& path() const { return path_; }
    int error() const { return error_; }

    // What stands at `name` in the folder itself, a symbolic link not
    // followed; as linkStatus() tells it.
    bool entryStatus(const std::string& name, bool& exists, FileStatus& status, int& error) const;
    // Moves `from` over `to`, both names in the folder, in one step; false
    // with the system's code in `error`.
    bool rename(const std::string& from, const std::string& to, int& error) const;
    // Removes the file (or the symbolic link) `name`; false with the
    // system's code in `error`.
    bool remove(const std::string& name, int& error) const;
    // True when names may be made in the folder but never removed or
    // renamed (an append-only folder, chattr +a); false where that cannot
    // be told.
    bool appendOnly() const;
    // The descriptor (POSIX), for a signal handler's unlinkat(); -1 on
    // Windows, where names are joined.
    int descriptor() const;

private:
    friend class SystemFile;

    intptr_t handle_ = -1;  // the descriptor, or the Windows handle
    std::string path_;
    int error_ = 0;
};

// One open file, closed when the object goes. Every failed call keeps the
// system's error code, which errorText() puts into words.
class SystemFile {
public:
    SystemFile() = default;
    ~SystemFile();
    SystemFile(const SystemFile&) = delete;
    SystemFile& operator=(const SystemFile&) = delete;
    SystemFile(SystemFile&& other) noexcept;
    SystemFile& operator=(SystemFile&& other) noexcept;

    // Opens an existing file for reading.
    bool openForReading(const std::string& path);
    // Opens an existing file for reading and tells its status, as
    // openForReading() and status() do, with one call fewer for a regular
    // file (see openForLoad()).
    bool openForReading(const std::string& path, FileStatus& status);
    // Opens a file for writing, creating it when absent, and keeps the bytes
    // of a file that exists until truncate() is called, so that its identity
    // can be checked first. created() tells which of the two happened.
    bool openForWriting(const std::string& path);
    // Opens a file for writing, created or truncated at once.
    bool openTruncated(const std::string& path);
    // Opens a file that exists for writing, keeping its bytes; never
    // creates one. Fails as a truncating open would for a file that may not
    // be written (its permissions, a read-only or immutable file).
    bool openExisting(const std::string& path);
    // Opens `path` for writing as openForWriting() does, except that a
    // symbolic link at the path itself is removed and a new file made in its
    // place, as an unpacking tool replaces it; links on the way to it are
    // followed. created() is true for the new file.
    bool openReplacingLink(const std::string& path);
    // Creates a new file for reading and writing; fails when `path` exists.
    // `mode`: its POSIX permission bits, less the umask (ignored on Windows).
    bool create(const std::string& path, uint32_t mode = 0666);
    // The same for the name `name` in `folder`; fails when anything stands
    // at the name, a symbolic link too.
    bool createIn(const SystemFolder& folder, const std::string& name, uint32_t mode);
    // Opens the file `name` in `folder`, which exists, for writing, keeping
    // its bytes, as openExisting() does; a symbolic link at the name is not
    // followed: the open fails, and linkAtName() says so.
    bool openExistingIn(const SystemFolder& folder, const std::string& name);
    // A second handle of the same open file, in `copy`; false, with the
    // system's code, where none can be had.
    bool duplicate(SystemFile& copy);
    // No open waits for the other end of a named pipe: one without a writer
    // opens for reading at once (and reads as empty), one without a reader
    // fails to open for writing. Once open, reads and writes wait as usual.

    bool isOpen() const;
    bool created() const { return created_; }

    bool status(FileStatus& status);
    // The length a whole-file load takes, given the file's status: a regular
    // file's size, otherwise the position that seeking to the end finds (0
    // for most devices). False when neither can be had (pipes, some
    // pseudo-files).
    bool measure(const FileStatus& status, uint64_t& length);
    // Cuts a regular file to `length` bytes, given the file's status (from
    // status()); other kinds of file are left as they are, as an opening with
    // truncation leaves them.
    bool truncate(const FileStatus& status, uint64_t length = 0);

    // Reads up to `count` bytes at `position`. Returns how many were read:
    // fewer than `count` when the file ended there or a read failed (then
    // error() is not 0). Interrupted and partial reads are continued.
    uint64_t readAt(uint64_t position, char* bytes, uint64_t count);
    // Reads up to `count` bytes at the file's current position, as a stream
    // does (pipes included); returns fewer only at the end or on a failure.
    uint64_t read(char* bytes, uint64_t count);
    // Writes `count` bytes at `position`; false as soon as a write fails or
    // makes no progress. Interrupted and partial writes are continued.
    bool writeAt(uint64_t position, const char* bytes, uint64_t count) {
        return put(&position, bytes, count);
    }
    // Writes `count` bytes at the file's current position and moves it on,
    // as a stream does; unlike writeAt() this also works on pipes, terminals
    // and devices that cannot seek.
    bool append(const char* bytes, uint64_t count) { return put(nullptr, bytes, count); }

    // Takes the disk space for the bytes from `offset` to `offset + length`
    // before they are written, without changing the file's length or bytes,
    // so that writing them later cannot fail for want of room. Where it
    // fails, whatever it took is given back at once. Where the file system
    // reserves nothing ahead, the room free now must at least hold what the
    // file grows by (with what the file system adds for its own records),
    // or it fails as well; `unsupported` then means that it was free when
    // asked, or that the room cannot be told.
    Reservation reserve(uint64_t offset, uint64_t length);

    // Waits until the file's bytes are on the disk; false when that fails.
    bool sync();

    // The room left on the file's file system for this process (`bytes`),
    // and its block size; false when it cannot be told.
    bool freeRoom(uint64_t& bytes, uint64_t& block);

    // Closes the file; false when the system reports a failure (a write that
    // could not be completed). Closing a closed file does nothing.
    bool close();

    int error() const { return error_; }
    // True when the last open failed for a symbolic link at the name
    // (openExistingIn()).
    bool linkAtName() const;
    // True when the last open failed because nothing is at the path (the
    // name, or a folder on the way, is missing).
    bool absent() const;
    // True when the last failure was that no file can be at the path: none
    // is there, a folder on the way to it is missing or is a file, or the
    // path is one the system cannot hold (too long, or a name Windows does
    // not allow).
    bool notFound() const;
    std::string errorText() const;

    // Gives a regular file the POSIX permission bits `mode` (07777); does
    // nothing on Windows.
    bool setMode(uint32_t mode);
    // Gives the file the owner and group of `old` where they differ from its
    // own; false (with the system's code) where the system does not allow
    // it. Nothing to do on Windows.
    bool setOwner(const FileStatus& old);
    // Gives the file the extended attributes of the open file `from`
    // (POSIX ACLs among them) that this process may set; the others are
    // left out. Nothing to do on Windows.
    void copyAttributes(SystemFile& from);

private:
    // The platform's reservation of the blocks, as reserve() describes it,
    // without the check of the free room.
    Reservation allocate(uint64_t offset, uint64_t length);
    bool put(const uint64_t* position, const char* bytes, uint64_t count);
    uint64_t get(const uint64_t* position, char* bytes, uint64_t count);
    // Opens `path` as the platform's open call is told by `how`; a file it
    // creates gets the permission bits `mode` (POSIX only). `path` is a name
    // in `folder` when that is given.
    bool openWith(const std::string& path, int how, uint32_t mode = 0666,
                  const SystemFolder* folder = nullptr);
    void fail();  // keeps the system's error code of the call that just failed
    void release();
    friend class ByteCopier;

    // The descriptor, or the Windows handle; -1 when closed.
    intptr_t handle_ = -1;
    bool created_ = false;
    // Atomic: arcmerge's threads write one output at once (see
    // entry_pipeline.h), and each failure keeps its code.
    std::atomic<int> error_{0};
};

// What stands at `path`, following symbolic links, without opening it for
// reading or writing (so a named pipe never makes it wait). True with
// `exists` false when nothing is there; false, with the system's code in
// `error`, when that cannot be told.
bool pathStatus(const std::string& path, bool& exists, FileStatus& status, int& error);

// What stands at `path` itself: as pathStatus(), except that a symbolic link
// at the end of the path is not followed (its own status is given, with kind
// `link`). Links on the way to it are followed.
bool linkStatus(const std::string& path, bool& exists, FileStatus& status, int& error);

// Removes the file (or the symbolic link) at `path`; false when it cannot.
bool removeFile(const std::string& path);

// Folders made one inside the other, as "mkdir -p" makes them: each is made
// in, or reached from, the one before it (on POSIX systems through the open
// folder: a chain of n folders costs n steps, not n walks of a path that
// grows), links followed. On Windows each is made by its whole path, which
// Windows resolves as it resolves any path.
class FolderChain {
public:
    FolderChain() = default;
    ~FolderChain();
    FolderChain(const FolderChain&) = delete;
    FolderChain& operator=(const FolderChain&) = delete;

    // Starts in the folder at `path` (the current folder when empty), which
    // must be there. False, with the system's code in `error`, when it
    // cannot be reached.
    bool start(const std::string& path, int& error);
    // The file system that the current folder is on (FileIdentity::volume),
    // where the next folder is made.
    uint64_t volume() const { return volume_; }
    // Makes the folder `name` (one component, in the file layer's text) in
    // the current folder, with the POSIX permission bits 0777 less the umask,
    // and moves into it. True when it was made (`made`) or a folder, or a
    // link to one, is there already. False otherwise, with the system's code
    // in `error`, or 0 when something that is not a folder is in its place.
    bool enter(const std::string& name, bool& made, int& error);

private:
    intptr_t handle_ = -1;  // POSIX: the current folder, open
    std::string path_;      // Windows: the current folder's path
    uint64_t volume_ = 0;
};

// A write past the process's file size limit (ulimit -f) fails as any other
// write does, with an error code, instead of ending the process. Called once
// at the start of a run.
void failWritesPastTheSizeLimit();

// The largest file this process may write (the POSIX file size limit,
// ulimit -f), or UINT64_MAX where there is none.
uint64_t fileSizeLimit();

// What standard output is, as status() tells it for an open file; false when
// that cannot be had (standard output closed, say).
bool standardOutputStatus(FileStatus& status);

// True when the system refuses to open `path` for its length alone: on
// POSIX systems when it holds PATH_MAX (4096 on Linux) bytes or more, the
// terminating NUL counted in PATH_MAX; on Windows when its full path (the
// current folder put in front of a relative path) does not fit in the
// 32,767 characters of the wide API's "\\?\" form, which every open here
// uses for a path of MAX_PATH (260) characters or more. The length of each
// component is componentFault()'s question.
bool pathTooLong(const std::string& path);

// The bytes in which the system shows `path` (a path in the text the file
// layer takes) to a program: the same bytes on POSIX systems; on Windows the
// path in the ANSI code page, a character the code page lacks replaced as
// the system replaces it in a program's command line.
std::string displayedPath(const std::string& path);

// The words for a system error code of this platform.
std::string systemErrorText(int code);

// This platform's code for memory that could not be had, and for a disk
// without room.
int outOfMemoryError();
int noRoomError();

// How a copy ended. `copied` bytes reached the target in every case.
struct CopyResult {
    enum class Status { complete, sourceEnded, readFailed, writeFailed };
    Status status = Status::complete;
    uint64_t copied = 0;
    int error = 0;  // the system's code for readFailed and writeFailed

    bool ok() const { return status == Status::complete; }
};

// Copies byte ranges between open files. On Linux the kernel moves the bytes
// (copy_file_range), to any position (an entry's place in an archive being
// built rarely starts a page: the kernel's copy there still moves each byte
// once, where a read and write loop moves it twice, and ran about 1.5 times
// as fast as that loop on tmpfs and ext4 here). Every range where the kernel
// refuses (another file system, a special file, no support) goes through
// one buffer, allocated on first use and kept for later copies; it is small
// enough to stay in the processor's cache between the read and the write.
// The Windows build always uses the buffer. A source that ends early or
// fails is reported, never padded.
class ByteCopier {
public:
    // Counts as countOnThisThreadInto() last said on this thread.
    ByteCopier();
    ByteCopier(const ByteCopier&) = delete;
    ByteCopier& operator=(const ByteCopier&) = delete;

    // Copies `count` bytes from `from` at `fromPosition` to `to` at
    // `toPosition`. The two may be the same file when the ranges do not
    // overlap.
    CopyResult copy(SystemFile& from, uint64_t fromPosition, SystemFile& to,
                    uint64_t toPosition, uint64_t count);
    // The same, written at the target's current position as append() does,
    // for a target that is written front to back (a pipe or device too).
    CopyResult append(SystemFile& from, uint64_t fromPosition, SystemFile& to, uint64_t count);

    // Adds the bytes of every copy to `*moved` as they reach the target, a
    // chunk at a time, for a status line (status_line.h); the kernel then
    // moves at most kCountedChunk bytes a call, so that the count moves
    // inside a large copy. Null, as at first: nothing is counted.
    void countInto(std::atomic<uint64_t>* moved) { moved_ = moved; }
    // Every copier made on the calling thread from now on counts into
    // `*moved` (null: nothing is counted, as at first), so that a copy
    // that a part of the run makes with a copier of its own (a replacement
    // copying the new file over the old one) shows on the status line too.
    static void countOnThisThreadInto(std::atomic<uint64_t>* moved);
    // Counts `bytes` that reached a target another way (from memory).
    void addMoved(uint64_t bytes) {
        if (moved_ != nullptr) moved_->fetch_add(bytes, std::memory_order_relaxed);
    }

    static constexpr std::size_t kBufferSize = 256u << 10;
    static constexpr uint64_t kCountedChunk = 16u << 20;

private:
    // `toPosition` null: at the target's current position.
    // The kernel's own copy, where the platform has one: moves what it can
    // of the `count` bytes and adds them to `done`; false once the kernel
    // has no such call at all.
    bool kernelCopy(SystemFile& from, uint64_t fromPosition, SystemFile& to,
                    const uint64_t* toPosition, uint64_t count, uint64_t& done);
    CopyResult run(SystemFile& from, uint64_t fromPosition, SystemFile& to,
                   const uint64_t* toPosition, uint64_t count);

    std::unique_ptr<char[]> buffer_;
    bool kernelCopy_ = true;  // false once the kernel said it has no such call
    std::atomic<uint64_t>* moved_ = nullptr;
};
