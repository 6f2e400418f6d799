// Windows only: the texts that the tools hand to the system and the ones
// they show. Paths inside the tools are UTF-8, read from the wide command
// line, so that every path a user types reaches the file it names; a lone
// surrogate that a Windows name may hold is carried as its three-byte form
// (WTF-8) and comes back unchanged. Names from an archive or a file list are
// bytes in the ANSI code page, as they always were; they become UTF-8 when
// they are joined to a folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The wide form of a UTF-8 (WTF-8) text.
std::wstring wideText(const std::string& text);

// The UTF-8 (WTF-8) form of `count` wide characters.
std::string utf8Text(const wchar_t* text, std::size_t count);
inline std::string utf8Text(const std::wstring& text) { return utf8Text(text.data(), text.size()); }

// The wide form of bytes in the ANSI code page, each character converted as
// the code page defines it; false when the bytes are not a sequence of the
// code page's characters (a lead byte without its second byte, a byte the
// code page leaves undefined).
bool wideFromCodePage(const std::string& bytes, std::wstring& wide);

// The bytes in the ANSI code page that Windows itself gives a program for
// `wide` (a character the code page lacks becomes its nearest look-alike,
// or "?"): how the console lines have always shown a path.
std::string codePageFromWide(const std::wstring& wide);

// The length in bytes of the ANSI code page's character that starts at
// `bytes[at]`: 2 for the lead byte of a double-byte character that has its
// second byte, 1 otherwise.
std::size_t codePageCharLength(const std::string& bytes, std::size_t at);

// True for a byte that starts a double-byte character of the ANSI code page.
bool codePageLeadByte(unsigned char byte);

// The code point of the one character of the ANSI code page that the
// `count` bytes at `bytes` spell (1, or 2 for a double-byte character);
// false when they spell none: a lead byte alone, a second byte that the code
// page does not pair with it, a byte or pair it leaves undefined.
bool codePageCharacter(const char* bytes, std::size_t count, uint32_t& code);

// True when the ANSI code page is UTF-8 (65001).
bool codePageIsUtf8();

// The most UTF-16 units that Windows allows in one component of a path, the
// name of a file or a folder.
constexpr std::size_t kLongestComponent = 255;

// True when a component of `wide`, between separators, is longer than
// kLongestComponent: no file or folder can be named so, whatever the file
// system behind the path would make of it.
bool holdsOverlongComponent(const std::wstring& wide);

// The full path that Windows makes of `wide`: the current folder, of the
// drive the path names if it names one, put in front of a relative path,
// "." and ".." resolved, "/" turned into "\". Empty when it cannot be had.
std::wstring fullPath(const std::wstring& wide);

// The path to hand to the wide API for `path`, or an empty one when it is too
// long even for that. A path whose full form is shorter than MAX_PATH goes
// as it is spelled; a longer one as its full path (resolved as Windows
// resolves any path) behind the "\\?\" prefix, which lifts MAX_PATH, so that
// a deep folder or a long name is reached wherever it is. A path already in
// the "\\?\" or "\\.\" namespace goes as it is.
// Empty when even the wide API cannot take the path.
std::wstring systemPath(const std::string& path);

// The path that the system resolves `path` to once it is opened, every
// symbolic link on the way and at its end followed, in UTF-8: "C:\...", or
// "\\server\..." ("\\?\..." only where it is too long without). Empty when
// nothing is there or the system does not tell.
std::string finalPath(const std::string& path);
