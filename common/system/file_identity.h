// Which file an open handle reaches, and what kind of file it is: told by
// identity, never by path, so that two paths, hard links or handles of one
// file are known as one.
#pragma once

#include <cstdint>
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
    // Set where the file id is known and its volume is not (Windows:
    // standard output as wine hands it over from a Unix descriptor, which
    // tells neither its volume nor its path): the file id alone is compared.
    bool volumeUnknown = false;

    bool operator==(const FileIdentity& other) const {
        if (!finalPath.empty() || !other.finalPath.empty()) return finalPath == other.finalPath;
        if (volumeUnknown || other.volumeUnknown) return index == other.index && indexHigh == other.indexHigh;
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
