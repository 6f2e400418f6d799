// The file list that arcsplit writes and arcmerge takes: records of
// four whitespace-separated tokens, a name (spaces written as "~") and three
// unsigned decimal numbers. Line structure carries no meaning, so blank lines,
// CR LF line ends and a missing final line feed all read the same; a UTF-8
// byte order mark at the very start (EF BB BF) is not part of the first name.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archive_layout.h"
#include "entry_rules.h"
#include "system_file.h"

// The whitespace rule: the characters that separate a list's tokens.
bool isListSpace(char c);

// The "~" rule: a list gives a name back with every "~" read as a space, so
// a name that holds "~" comes back as another name. "~" and the space are
// characters here, not bytes: on Windows those of the ANSI code page, where
// the second byte of a double-byte character (0x7E in code page 932) is
// never a "~"; elsewhere UTF-8, where every byte 0x7E is one.
bool listChangesName(const std::string& name);

// A name that holds whitespace other than a space cannot be carried by a
// list: it would be split into tokens there.
bool listCannotCarry(const std::string& name);

// One file-list line: the name with spaces written as "~", then the three
// opaque values in decimal, separated by single spaces, ending in "\n".
std::string listLine(const FileDef& entry);

// The UTF-8 byte order mark, which a list may start with.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// The first fault of a list, told as its error line tells it: `text`, then
// the word read from the list that it is about (quoted, and shown as console
// lines show names) when there is one, then `rest`.
struct ListFault {
    uint64_t record = 0;  // the record it is in, counted from 1
    std::string text;
    std::string word;
    std::string rest;
};

// Parses `text` into entries with offset and length 0. Returns false with the
// first fault in `fault` when a number is not a decimal from 0 to 4294967295
// (the word read in its place is named; where that is no number at all, it
// may be the second word of a name with a space in it, which a list writes
// as "~"), the text ends inside a record, or a name holds a NUL byte;
// `entries` then holds the records before the faulty one.
bool parseFileList(const std::string& text, std::vector<FileDef>& entries, ListFault& fault);

// Reads a whole list file as it is on disk, in binary mode on every system,
// so that no byte (0x1A, which a Windows text-mode read takes for the end of
// the file, included) changes what the list says; CR LF line ends read as
// whitespace anyway. False when it cannot be opened or read, or is a folder.
bool readListFile(const std::string& path, std::string& text);

// Writes a file list line by line (listLine) into an open, empty file through
// a buffer, with this platform's text line ends: "\n" becomes CR LF on
// Windows, as a text-mode stream writes it. A first name that starts with a
// byte order mark is written after one more, which the reader drops.
class ListWriter {
public:
    // `holdAll`: nothing is written until finish(), which first takes the
    // room for the whole list (for a list written over the old one in place,
    // which then stays whole until the end).
    explicit ListWriter(SystemFile& file, bool holdAll = false) : file_(file), holdAll_(holdAll) {}
    ListWriter(const ListWriter&) = delete;
    ListWriter& operator=(const ListWriter&) = delete;

    void add(const FileDef& entry);
    // Writes what is still buffered. False when any write failed (or no
    // room could be taken): the list on disk is not whole.
    bool finish();
    // The bytes of the list so far.
    uint64_t size() const { return size_; }

private:
    void flush();

    SystemFile& file_;
    const bool holdAll_;
    std::string pending_;
    uint64_t size_ = 0;
    bool first_ = true;
    bool failed_ = false;
};
