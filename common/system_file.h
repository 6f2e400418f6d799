// The one place where the tools meet the operating system's own file API
// (POSIX open/pread/pwrite/fstat, or their Windows equivalents): files opened
// by handle, read and written at explicit positions, told apart by identity,
// and byte ranges copied from one file to another without passing through a
// whole-file buffer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// Where a file's bytes live: the volume and the file's number on it (device
// and inode, or the Windows volume serial and file index). Two paths, hard
// links or handles reach the same file exactly when their identities match.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t index = 0;

    bool operator==(const FileIdentity& other) const {
        return volume == other.volume && index == other.index;
    }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// A pipe is a named pipe (FIFO) or a socket; other is a device.
enum class FileKind { regular, folder, pipe, other };

// What one status call tells about an open file.
struct FileStatus {
    FileKind kind = FileKind::other;
    uint64_t size = 0;  // meaningful for regular files only
    FileIdentity identity;
    uint32_t links = 1;  // names (hard links) the file has
    uint32_t mode = 0;   // POSIX permission bits (07777), 0 on Windows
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
    // Opens a file for writing, creating it when absent, and keeps the bytes
    // of a file that exists until truncate() is called, so that its identity
    // can be checked first. created() tells which of the two happened.
    bool openForWriting(const std::string& path);
    // Opens a file for writing, created or truncated at once.
    bool openTruncated(const std::string& path);
    // Creates a new file for reading and writing; fails when `path` exists.
    bool create(const std::string& path);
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

    // Closes the file; false when the system reports a failure (a write that
    // could not be completed). Closing a closed file does nothing.
    bool close();

    int error() const { return error_; }
    // True when the last failure was that no file is at the path (or a
    // folder on the way to it is missing).
    bool notFound() const;
    std::string errorText() const;

#ifdef _WIN32
    void* handle() const { return handle_; }
#else
    int descriptor() const { return fd_; }
#endif

private:
    bool put(const uint64_t* position, const char* bytes, uint64_t count);
    uint64_t get(const uint64_t* position, char* bytes, uint64_t count);
#ifndef _WIN32
    bool openWith(const std::string& path, int flags);
#endif
    void fail();  // keeps the system's error code of the call that just failed
    void release();

#ifdef _WIN32
    void* handle_ = reinterpret_cast<void*>(static_cast<intptr_t>(-1));
#else
    int fd_ = -1;
#endif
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

// The words for a system error code of this platform.
std::string systemErrorText(int code);

// This platform's code for memory that could not be had.
int outOfMemoryError();

// How a copy ended. `copied` bytes reached the target in every case.
struct CopyResult {
    enum class Status { complete, sourceEnded, readFailed, writeFailed };
    Status status = Status::complete;
    uint64_t copied = 0;
    int error = 0;  // the system's code for readFailed and writeFailed

    bool ok() const { return status == Status::complete; }
};

// Copies byte ranges between open files. On Linux the kernel moves the bytes
// (copy_file_range); where it refuses (another file system, a special file,
// no support) the copy goes through one buffer of a few MiB, allocated on
// first use and kept for later copies. The Windows build always uses the
// buffer. A source that ends early or fails is reported, never padded.
class ByteCopier {
public:
    ByteCopier() = default;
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

    static constexpr std::size_t kBufferSize = 4u << 20;

private:
    // `toPosition` null: at the target's current position.
    CopyResult run(SystemFile& from, uint64_t fromPosition, SystemFile& to,
                   const uint64_t* toPosition, uint64_t count);

    std::unique_ptr<char[]> buffer_;
    bool kernelCopy_ = true;  // false once the kernel said it has no such call
};
