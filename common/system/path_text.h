// What this system makes of a path's text (a path in the text the file layer
// takes: bytes on POSIX systems, UTF-8 on Windows) before any file is opened.
#pragma once

#include <string>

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
