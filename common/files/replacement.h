// Replacing a file whole or not at all, keeping what it is: its owner,
// group, permission bits and extended attributes, its other hard links, and
// its privacy while the new bytes are written.
//
// The path is asked once, when the replacement opens: the old file is
// opened then (the symbolic links at the end of the path followed as text,
// or, for a file the run makes like an entry, a link there replaced) and
// kept open, with the folder the new file is made in; every later step
// works on those two, never on the path again. Whatever is put on the path
// meanwhile (a symbolic link to another file, another file), the new bytes
// go to the old file's folder or into the old file itself, or nowhere.
//
// The new bytes go to a new file in the same folder, named
// "<name>.<tool>-XXXXXX", made private (read and write for its owner only)
// when it replaces a file. Once complete it takes the old file's place:
//
//   - by a rename, once it has the old file's owner, group, attributes and
//     permission bits, and only while the name still holds the old file:
//     the path is the old file until that one step, then the new one;
//   - by a copy over the old file where a rename would lose something or is
//     refused: the old file has other hard links, its owner or group cannot
//     be given to a new file (an unprivileged run replacing a file of
//     another user's), or the system refuses the rename (a sticky folder, a
//     file mounted on its path, another file system). The new length is
//     reserved in the old file before its first byte is overwritten, so a
//     full disk fails with the old file untouched (where the file system
//     reserves nothing ahead, the free room is checked instead); the new
//     file is synced first and removed only once the copy is complete, so
//     if the copy fails (or the run is killed) the whole new file, still
//     private, is beside the output.
//
// Until then the file at the path is exactly what it was before the run: a
// failure, or a signal that ends the run (interruptions.h: Ctrl-C, a closed
// terminal, kill...), removes the new file and leaves the old one alone;
// those signals wait while the new file takes the old one's place.
//
// On Windows the new file is private by its access list (this user's
// alone), and takes the old one's attributes (hidden, system...), named
// streams and access list before the rename; a file of another owner is
// copied over, as it is where its owner cannot be given. (ReplaceFileW
// would carry those too, but where its last step fails the old name may be
// left with no file at all.)
//
// A file that exists is replaced only when this process may open it for
// writing, as a truncating write would require.
//
// Where no new file may be made beside the old one (a folder without write
// permission), or none could ever be removed or renamed there (an
// append-only folder), or a rename would change what the path means (a
// device, a pipe, a path that reaches a file by another way than its name,
// such as /proc/self/fd/N of a removed file), the old file is written in
// place: the caller reserves the space it needs first, writes from the
// first byte, and commit() cuts it to its new length.
#pragma once

#include <cstdint>
#include <string>

#include "system_file.h"

class FileReplacement {
public:
    // What a symbolic link at the path stands for: the file it leads to,
    // which is replaced (an output named by the user, as `>` and `cp`
    // follow it), or nothing, the link itself being replaced by the new
    // file (a file the run makes in a folder, as an unpacking tool makes
    // its entries).
    enum class LinkAtPath { followed, replaced };

    // `tool` names the new file's maker in its name.
    explicit FileReplacement(const char* tool, LinkAtPath link = LinkAtPath::followed)
        : tool_(tool), link_(link) {}
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Opens the file that will take the place of `path`. False when neither
    // a new file nor the old one in place can be opened, or the old one may
    // not be written; nothing has changed then.
    bool open(const std::string& path);

    // The file to write, from its first byte. A new file starts empty; a
    // file written in place keeps its old bytes until they are overwritten
    // and commit() cuts it to its length.
    SystemFile& file() { return file_; }
    // What stood at the path before the run (a link that is replaced
    // aside): `hadFile()` tells whether anything did, `previous()` its
    // status.
    bool hadFile() const { return hadFile_; }
    const FileStatus& previous() const { return previous_; }
    // Which file the new bytes go to (the new file, or the old one when
    // written in place).
    const FileStatus& written() const { return written_; }
    bool inPlace() const { return inPlace_; }

    // Puts the complete new file of `length` bytes in place (see above).
    // The signals above wait until this is done. False when it could not be
    // done; the new file is then removed, unless the old one was already
    // partly overwritten: then keptAs() names the new file, whole, beside
    // the output.
    bool commit(uint64_t length);
    // Removes the new file, if any; the old one stays as it was.
    void abandon();

    // The path of the complete new file kept after a failed copy over the
    // old one; empty otherwise.
    const std::string& keptAs() const { return kept_; }

private:
    bool openOld(const std::string& path, SystemFile& reached);
    bool openInPlace(SystemFile& file);
    bool createNew();
    bool stillThere();
    bool moveIntoPlace(int& error);
    bool copyOver(uint64_t length);

    const char* const tool_;
    const LinkAtPath link_;
    SystemFolder folder_;    // where the old file's name is and the new file is made
    std::string name_;       // the old file's name in it
    std::string newName_;    // the new file's name, while it exists
    std::string kept_;
    SystemFile old_;         // the old file, opened when the replacement opens
    SystemFile file_;        // what is written
    SystemFile spare_;       // the new file, once file_ is closed for the rename
    FileStatus previous_;
    FileStatus written_;
    bool hadFile_ = false;
    bool inPlace_ = false;
};
