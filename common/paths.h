// Lexical path checks for names taken from an archive. Folder arguments are
// plain prefixes: a file's path is the folder argument followed directly by
// the file's name.
#pragma once

#include <string>
#include <vector>

// True when `folderArg + name`, with its "." and ".." components resolved
// lexically, stays within the folder in which `folderArg` places files: the
// argument up to and including its last separator, or the current folder
// when it holds none. Nothing on disk is consulted. On Windows a name holding
// a colon (a drive or a stream) or naming a device is refused, and Windows's
// own resolution of both paths must agree, which reads a drive-relative
// argument ("C:", "C:pre") as the current folder of that drive.
bool staysInFolder(const std::string& folderArg, const std::string& name);

// The path to open for `name` below the folder argument `folderArg`. On
// POSIX systems "." and ".." in the part after the argument's last separator
// are resolved in the text first, as Windows itself resolves them, so that
// ".." never walks back out of a symbolic link that is in the folder: "a/."
// and "a/b/.." open a, a name that resolves to nothing opens the folder
// itself, and a trailing separator stays. Used after staysInFolder().
std::string openedPath(const std::string& folderArg, const std::string& name);

// True when `folderArg + name` and `folderArg + other` name the same path
// once "." and ".." are resolved lexically.
bool sameLexicalPath(const std::string& folderArg, const std::string& name,
                     const std::string& other);

// True when `path` names an existing folder.
bool isFolder(const std::string& path);

// True when no file can be at `path`: it does not exist, or its name is one
// the system cannot hold. False when the file is there but unreadable, or
// when that cannot be checked.
bool fileIsMissing(const std::string& path);

// One component of a name as the system reads it below a folder: `spelled`
// as the name holds it, `key` as the system compares it (on Windows trailing
// dots and spaces dropped, a component of dots and spaces alone taken as "..",
// and letters folded to one case).
struct NameComponent {
    std::string spelled;
    std::string key;
};

// The components of `name`, split at every separator, in order; an empty one
// stands for a doubled or a trailing separator.
std::vector<NameComponent> nameComponents(const std::string& name);

// Why no file or folder can bear the component `spelled` as its name, or an
// empty string when one can: longer than 255 bytes, or (on Windows) holding a
// character that Windows does not allow in a name.
std::string componentFault(const std::string& spelled);

// The components that the tools walk for `name` below a folder, in order:
// "." and ".." are resolved in the text of the name before the file system
// sees it (as openedPath() does, and as Windows resolves any path), so "a/."
// is the file a, "a/b/.." too; a name that resolves to nothing is the folder
// itself (one component "."); a trailing separator stays as an empty last
// component. A ".." with nothing left to climb over is dropped: whether a
// name stays in the folder is staysInFolder()'s question.
std::vector<NameComponent> walkedComponents(const std::string& name);

// True when the system refuses to open `path` for its length alone: on
// POSIX systems when it holds PATH_MAX (4096 on Linux) bytes or more, the
// terminating NUL counted in PATH_MAX; on Windows when the full path that
// CreateFileA makes of it (the current folder put in front of a relative
// path) holds MAX_PATH (260) characters or more, its NUL counted too. The
// length of each component is componentFault()'s question.
bool pathTooLong(const std::string& path);
