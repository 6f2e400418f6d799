// What the name model asks of the platform it runs on: how a path's text is
// split and anchored, and how the system reads one component. One file per
// platform answers (paths_posix.cpp, paths_windows.cpp); paths.cpp holds
// the rest.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// The system text of a name: the same bytes on POSIX systems; on Windows the
// name converted from the ANSI code page to UTF-8. False when the name is
// not made of the code page's characters.
bool systemName(const std::string& name, std::string& text);

// True when openedPath() resolves "." and ".." in the text itself (POSIX);
// Windows resolves them as it opens.
bool resolvesInText();

// True for a character that separates components.
bool isSeparator(char c);

// The separator put after a folder argument that names a folder (see
// joiningSeparator() in paths.h).
char joiningSeparator(const std::string& folderArg);

// The length of the root that anchors `path` outside any folder ("/"; on
// Windows also a drive or a UNC prefix), 0 for a relative path.
std::size_t rootLength(const std::string& path);

// True when `root` is a drive alone ("C:"): such a path starts in the current
// folder of that drive, so ".." climbs from there as from a relative start.
bool isDriveRelative(const std::string& root);

// The length of the folder part of a folder argument with no separator
// ("C:" of "C:out" on Windows), or 0.
std::size_t driveOnlyLength(const std::string& folderArg);

// A component of a path's text as the containment check reads it: on
// Windows without its trailing dots and spaces, and one of dots and spaces
// alone as "..", the reading that refuses the most.
std::string containedComponent(std::string part);

// A component as it is compared with another: on Windows in upper case, as
// the file system compares names.
std::string comparedComponent(const std::string& part);

// The checks the system makes beyond the lexical ones, given the folder in
// which the folder argument places files, the system text of a name and the
// whole path: on Windows a name holding a colon (a drive or a stream) or
// naming a device is refused, and Windows's own resolution of the path must
// stay in the folder.
bool systemKeepsInFolder(const std::string& folder, const std::string& name,
                         const std::string& path);

}  // namespace platform
