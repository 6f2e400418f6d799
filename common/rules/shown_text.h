// How a console line shows the bytes of a name or a path: every control
// character as \xHH of its bytes (two lower-case hex digits), a backslash as
// \x5c only where "xHH" follows it, and every other character exactly as its
// bytes stand. A shown name can then neither start a line of its own nor act
// on a terminal, and it reads back, character by character, as exactly the
// name it came from.
//
// What a character is depends on how the console reads the bytes: as UTF-8
// on POSIX systems, in the ANSI code page on Windows (console.h's shown()
// takes the platform's reading). Bytes below 0x80 are ASCII in both: one
// character each, a control below 0x20 and at 0x7F.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A character that starts at a byte from 0x80 up, as a reading sees it.
struct ShownCharacter {
    std::size_t length = 1;  // its bytes, at least 1
    // A control character (C1), or bytes that spell no character: shown as
    // \xHH of each of its bytes.
    bool control = false;
};

// A way of reading the bytes of names as characters.
class NameReading {
public:
    virtual ~NameReading() = default;
    // The character that starts at text[at], a byte from 0x80 up.
    virtual ShownCharacter character(const std::string& text, std::size_t at) const = 0;
};

// `text` as a console line shows it to a console that reads it with
// `reading`.
std::string shownWith(const std::string& text, const NameReading& reading);

// UTF-8: a valid sequence (shortest form, no surrogates, at most U+10FFFF) is
// one character, a control when it encodes U+0080 to U+009F; a byte outside
// any valid sequence stands alone, a control from 0x80 to 0x9F.
class Utf8Reading final : public NameReading {
public:
    ShownCharacter character(const std::string& text, std::size_t at) const override;
};

// A code page of single- and double-byte characters, as Windows's ANSI code
// pages are: a lead byte and the byte after it are one character when the
// code page defines the pair; a lead byte without such a second byte is no
// character, and the byte after it is read on its own. A character that the
// code page maps to a C0 or C1 control or to DEL is a control, and so are
// bytes it does not define. The code page itself answers two questions.
class CodePageReading : public NameReading {
public:
    ShownCharacter character(const std::string& text, std::size_t at) const final;

    // True for a byte that starts a double-byte character.
    virtual bool leadByte(unsigned char byte) const = 0;
    // The code point of the one character that the `count` bytes (1, or 2
    // after a lead byte) at `bytes` spell; false when they spell none.
    virtual bool decode(const char* bytes, std::size_t count, uint32_t& code) const = 0;
};
