// Replacing a file whole or not at all. The new bytes go to a new file in
// the same folder, named "<name>.<tool>-XXXXXX"; once complete it takes the
// old file's place in one step (a rename, or the replacing move on Windows).
// Until then the file at the path is exactly what it was before the run: a
// failure, or SIGINT, SIGTERM, SIGHUP and SIGPIPE (Ctrl-C, a closed
// terminal on Windows), removes the new file and leaves the old one alone.
#pragma once

#include <string>

#include "system_file.h"

class FileReplacement {
public:
    // `tool` names the new file's maker in its name.
    explicit FileReplacement(const char* tool) : tool_(tool) {}
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Opens the file that will take the place of `path`. A symbolic link at
    // `path` stays: the file it leads to is the one replaced. Where a rename
    // would change what the path means, the file is written in place as
    // before: a path that is not a regular file (a device, a pipe), or a
    // folder in which no new file may be made. False, with error(), when
    // neither can be opened; nothing has changed then.
    bool open(const std::string& path);

    // The file to write. A new file starts empty; a file written in place
    // keeps its bytes until the caller truncates it, so that the caller can
    // first tell whether it is a file that the run still reads.
    SystemFile& file() { return file_; }
    // What stood at the path before the run: `hadFile()` tells whether
    // anything did, `previous()` its status.
    bool hadFile() const { return hadFile_; }
    const FileStatus& previous() const { return previous_; }
    // Which file the new bytes go to (the new file, or the old one when
    // written in place).
    const FileStatus& written() const { return written_; }
    bool inPlace() const { return inPlace_; }

    // Puts the complete new file in place: renamed over the old one, with
    // its permission bits; or, when the old one has other hard links, its
    // bytes copied over the old ones so that every name sees them. The
    // signals above wait until this is done. False, with error(), when it
    // could not be done; the new file is then removed.
    bool commit();
    // Removes the new file, if any; the old one stays as it was.
    void abandon();

    int error() const { return error_; }

private:
    bool openInPlace(const std::string& path);

    const char* tool_;
    std::string target_;     // the path replaced, symbolic links followed
    std::string temporary_;  // the new file's path while it exists
    SystemFile file_;
    FileStatus previous_;
    FileStatus written_;
    bool hadFile_ = false;
    bool inPlace_ = false;
    int error_ = 0;
};
