// The name model: how a name taken from an archive or a file list becomes a
// path below a folder, and whether it stays in that folder. Everything here
// is decided from the text alone; nothing on disk is consulted. A file's
// path is the folder argument followed directly by the file's name: a
// folder argument that names an existing folder has been given a separator
// at its end first (folderPrefix(), on the command line), any other stays a
// plain prefix.
//
// Paths (folder arguments, and what is made of them) are in the text the
// file layer takes: bytes on POSIX systems, UTF-8 on Windows. Names are the
// bytes that the archive or the list holds; on Windows they are characters
// of the ANSI code page and are converted when they are joined to a folder.
#pragma once

#include <string>
#include <vector>

// The reason no file can be made for a name that is not nameable().
constexpr char kUnnameable[] = "it cannot be named on this system";

// True when the system can be given `name`: always on POSIX systems; on
// Windows when its bytes are characters of the ANSI code page.
bool nameable(const std::string& name);

// The separator that folderPrefix() puts after `folderArg`, and that joins
// the components of a path below it: "/" on POSIX systems; on Windows the
// separator that the argument uses last, or "\" when it holds none.
char joiningSeparator(const std::string& folderArg);

// The folder argument `folderArg`, which names an existing folder, as the
// prefix that names are joined to: with joiningSeparator() at its end when
// no separator is there, so that "out" places files in out as "out/" does.
// An empty argument (the current folder) and, on Windows, a drive alone
// ("C:", the current folder of that drive) place files in the folder they
// name already and stay as they are.
std::string folderPrefix(const std::string& folderArg);

// The folder in which `path` (or a folder argument) places its file: the
// path up to and including its last separator ("C:" of "C:out" on
// Windows); empty for the current folder.
std::string folderOf(const std::string& path);
// The length of folderOf(path), with no copy.
std::size_t folderLength(const std::string& path);

// True when `folderArg + name`, with its "." and ".." components resolved
// lexically, stays within the folder in which `folderArg` places files: the
// argument up to and including its last separator, or the current folder
// when it holds none. On Windows a name holding a colon (a drive or a
// stream) or naming a device is refused, and Windows's own resolution of
// both paths must agree, which reads a drive-relative argument ("C:",
// "C:pre") as the current folder of that drive. False for a name that is
// not nameable().
bool staysInFolder(const std::string& folderArg, const std::string& name);

// `name` in the file layer's text: the same bytes on POSIX systems; on
// Windows converted from the ANSI code page. Empty when it is not
// nameable().
std::string systemText(const std::string& name);

// The path to open for `name` below the folder argument `folderArg`. On
// POSIX systems "." and ".." in the part after the argument's last separator
// are resolved in the text first, as Windows itself resolves them, so that
// ".." never walks back out of a symbolic link that is in the folder: "a/."
// and "a/b/.." open a, a name that resolves to nothing opens the folder
// itself, and a trailing separator stays. On Windows the name is converted
// from the ANSI code page and the system resolves the rest. Used after
// staysInFolder().
std::string openedPath(const std::string& folderArg, const std::string& name);

// True when `folderArg + name` and `folderArg + other` name the same path
// once "." and ".." are resolved lexically (on Windows without regard to
// case, as the file system compares names).
bool sameLexicalPath(const std::string& folderArg, const std::string& name,
                     const std::string& other);

// One component of a name as the system reads it below a folder: `spelled`
// as the name holds it, `key` as the system compares it. On Windows the key
// is in upper case (every character of the code page, as the file system
// compares names, so two byte spellings of one character are one key); a
// folder component loses one trailing dot, the last component every
// trailing dot and space (and one of dots and spaces alone leaves nothing:
// the name then ends at the folder before it).
struct NameComponent {
    std::string spelled;
    std::string key;
    // False for a folder component that no folder can be given as a name:
    // on Windows one that still ends in a dot or a space, which Windows
    // drops from the name of every folder it makes.
    bool makeable = true;
};

// The components of `name`, split at every separator (on Windows a
// separator byte that is the second byte of a double-byte character is
// part of that character), in order; an empty one stands for a doubled or
// a trailing separator.
std::vector<NameComponent> nameComponents(const std::string& name);

// Why no file or folder can bear the component `spelled` as its name, or an
// empty string when one can: longer than 255 bytes (on Windows, longer than
// the 255 UTF-16 units that Windows counts in a name, which is more than 255
// bytes too), or (on Windows) holding a character that Windows does not allow
// in a name, or no character of the code page.
std::string componentFault(const std::string& spelled);

// The components that the tools walk for `name` below a folder, in order:
// "." and ".." are resolved in the text of the name before the file system
// sees it (as openedPath() does, and as Windows resolves any path), so "a/."
// is the file a, "a/b/.." too; a name that resolves to nothing is the folder
// itself (one component "."); a trailing separator stays as an empty last
// component. A ".." with nothing left to climb over is dropped: whether a
// name stays in the folder is staysInFolder()'s question.
std::vector<NameComponent> walkedComponents(const std::string& name);

// True when `name` is a single plain component: no separator, not "." or
// "..", and read by the system exactly as spelled.
bool isPlainName(const std::string& name);

// True when the system reads `name`, below any folder argument, exactly as
// it is spelled: components joined by single separators, none of them
// empty, "." or "..". Such a name can be named, stays in the folder, is
// opened as joined to it and is the same path as another only when spelled
// the same; the answers of nameable(), staysInFolder(), openedPath() and
// sameLexicalPath() for it are told from that without walking the folder
// argument. Never on Windows, which converts and trims the names it reads.
bool readsAsSpelled(const std::string& name);

// A folder argument that no name can spell (a NUL byte on POSIX systems, a
// "|" that Windows does not allow in a name), so that a name which climbs out
// of the folder and back in counts as outside, as it does for any folder
// that is not named. arclist judges names with it.
std::string unspellableFolder();
