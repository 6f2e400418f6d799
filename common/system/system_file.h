// The one place where the tools meet the operating system's own file API
// (POSIX open/pread/pwrite/fstat, or their Windows equivalents): files and
// folders opened by handle, read and written at explicit positions. Which
// file a handle reaches is file_identity.h's; copying byte ranges between
// files is byte_copier.h's; what the system makes of a path's text is
// path_text.h's.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "file_identity.h"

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
// system's error code, which systemErrorText() puts into words.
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
    // `mode`: its POSIX permission bits, less the umask; on Windows bits
    // that give the group and others nothing (0600) make it its owner's
    // alone, an access list that grants this user everything and takes
    // nothing from the folder, and no other bits mean anything.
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
    // Bytes in memory, one of the parts that writePartsAt() writes.
    struct Part {
        const char* bytes;
        uint64_t count;
    };
    // Writes the `count` parts one after the other at `position`, as
    // writeAt() would write them joined, with as few calls as the platform
    // allows (one gathered write where it has them); false as writeAt() is.
    bool writePartsAt(uint64_t position, const Part* parts, std::size_t count);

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
    // How many more files (and folders) the file's file system may hold for
    // this process: UINT64_MAX where it sets no such limit. False when it
    // cannot be told.
    bool freeFiles(uint64_t& files);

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

    // Gives a regular file the POSIX permission bits `mode` (07777); on
    // Windows only bits that make it private mean anything (create()).
    bool setMode(uint32_t mode);
    // Gives the file the owner and group of `old` (the status of the open
    // file `oldFile`) where they differ from its own; false (with the
    // system's code) where the system does not allow it. On Windows the
    // owner is compared, never given: false where `oldFile` belongs to
    // another owner than this file, true where that cannot be told.
    bool setOwner(const FileStatus& old, SystemFile& oldFile);
    // Gives the file the extended attributes of the open file `from`
    // (POSIX ACLs among them) that this process may set; the others are
    // left out. On Windows: its attributes (hidden, system, archive, not
    // indexed), its named streams and its access list, as far as the
    // system allows.
    void copyAttributes(SystemFile& from);

private:
    // The platform's reservation of the blocks, as reserve() describes it,
    // without the check of the free room.
    Reservation allocate(uint64_t offset, uint64_t length);
    // The loops of reads and writes, shared by the platforms: each goes on
    // after a partial or an interrupted call until every byte has moved.
    bool put(const uint64_t* position, const char* bytes, uint64_t count);
    uint64_t get(const uint64_t* position, char* bytes, uint64_t count);
    // The most bytes that one platform call moves, so that a count never
    // exceeds what read, write, copy_file_range, ReadFile or WriteFile take.
    static constexpr uint64_t kMaxTransfer = 1u << 30;
    // What one platform call of those loops (at most kMaxTransfer bytes at
    // `position`, or at the current position when null) returns besides the
    // bytes it moved: 0 at the end of a file, or for a write that moved
    // nothing.
    static constexpr int64_t kFailed = -1;  // after fail()
    static constexpr int64_t kAgain = -2;   // interrupted before it moved a byte
    int64_t readOnce(const uint64_t* position, char* bytes, uint64_t count);
    int64_t writeOnce(const uint64_t* position, const char* bytes, uint64_t count);
    // One call of writePartsAt()'s loop: writes from `position` the parts,
    // the first from its byte `skip` on (at least one byte of it is left),
    // as far as one call takes them.
    int64_t writePartsOnce(uint64_t position, const Part* parts, std::size_t count, uint64_t skip);
    // One round of openReplacingLink(), as the platform makes it: the file
    // opened (or made), a link at the path removed or the file gone
    // meanwhile (the next round tries again), or a failure.
    enum class LinkRound { opened, again, failed };
    LinkRound replaceLinkRound(const std::string& path);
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

// The most files this process may hold open at once (the POSIX limit,
// ulimit -n), or SIZE_MAX where there is none to speak of (Windows).
std::size_t openFileLimit();

// What standard output is, as status() tells it for an open file; false when
// that cannot be had (standard output closed, say).
bool standardOutputStatus(FileStatus& status);

// The words for a system error code of this platform.
std::string systemErrorText(int code);

// This platform's code for memory that could not be had, and for a disk
// without room.
int outOfMemoryError();
int noRoomError();

