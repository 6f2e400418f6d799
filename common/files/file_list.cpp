#include "file_list.h"

#include <charconv>
#include <cstdint>

#ifdef _WIN32
#include "windows_text.h"
#endif

namespace {

constexpr char kListedSpace = '~';  // how a list writes a space in a name

// The bytes of the character that starts at text[at], as the list's names
// are read: on Windows a character of the ANSI code page, whose second byte
// may be 0x7E (the '~' of ASCII) in the double-byte code pages; on other
// systems a byte, as UTF-8 never puts 0x7E or 0x20 inside a character. A
// lead byte before whitespace is a character of its own: a list's tokens
// end at whitespace whatever comes before it.
std::size_t characterLength(const std::string& text, std::size_t at) {
#ifdef _WIN32
    return codePageCharLength(text, at) == 2 && !isListSpace(text[at + 1]) ? 2 : 1;
#else
    (void)text;
    (void)at;
    return 1;
#endif
}

// `text` with every character `from` (one byte, a character of its own,
// never the second byte of another) turned into `to`.
std::string replaced(std::string text, char from, char to) {
    for (std::size_t at = 0; at < text.size(); at += characterLength(text, at)) {
        if (text[at] == from) text[at] = to;
    }
    return text;
}

class Tokens {
public:
    // A UTF-8 byte order mark at the start, which Windows editors may save,
    // is not part of the first name.
    explicit Tokens(const std::string& text)
        : text_(text), pos_(text.compare(0, 3, kByteOrderMark) == 0 ? 3 : 0) {}

    // The next whitespace-delimited token, or false at the end of the text.
    bool next(std::string& token) {
        while (pos_ < text_.size() && isListSpace(text_[pos_])) ++pos_;
        if (pos_ == text_.size()) return false;
        const std::size_t start = pos_;
        while (pos_ < text_.size() && !isListSpace(text_[pos_])) ++pos_;
        token.assign(text_, start, pos_ - start);
        return true;
    }

private:
    const std::string& text_;
    std::size_t pos_;
};

bool parseNumber(const std::string& token, uint32_t& value) {
    uint64_t result = 0;
    for (char c : token) {
        if (c < '0' || c > '9') return false;
        result = result * 10 + static_cast<uint64_t>(c - '0');
        if (result > UINT32_MAX) return false;
    }
    value = static_cast<uint32_t>(result);
    return !token.empty();
}

}  // namespace

bool isListSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool listChangesName(const std::string& name) {
    for (std::size_t at = 0; at < name.size(); at += characterLength(name, at)) {
        if (name[at] == kListedSpace) return true;
    }
    return false;
}

bool listCannotCarry(const std::string& name) {
    for (char c : name) {
        if (c != ' ' && isListSpace(c)) return true;
    }
    return false;
}

std::string listLine(const FileDef& entry) {
    const std::string name = replaced(entry.name, ' ', kListedSpace);
    std::string line;
    line.reserve(name.size() + 36);
    line += name;
    for (uint32_t value : {entry.opaque1, entry.opaque2, entry.opaque3}) {
        char digits[10];
        const auto result = std::to_chars(digits, digits + sizeof digits, value);
        line += ' ';
        line.append(digits, result.ptr);
    }
    line += '\n';
    return line;
}

bool parseFileList(const std::string& text, std::vector<FileDef>& entries, ListFault& fault) {
    static const char* const kOrdinal[] = {"first", "second", "third"};
    Tokens tokens(text);
    std::string token;
    FileDef entry;
    for (uint64_t record = 1; tokens.next(entry.name); ++record) {
        fault.record = record;
        if (entry.name.find('\0') != std::string::npos) {
            fault.text = "its name holds a NUL byte, which an archive cannot store";
            return false;
        }
        uint32_t* const values[] = {&entry.opaque1, &entry.opaque2, &entry.opaque3};
        for (int i = 0; i < 3; ++i) {
            if (!tokens.next(token)) {
                fault.text = std::string("the list ends before its ") + kOrdinal[i] + " number";
                return false;
            }
            if (!parseNumber(token, *values[i])) {
                fault.text = std::string("its ") + kOrdinal[i] + " number is ";
                fault.word = token;
                fault.rest = ", not a whole number from 0 to 4294967295";
                // Not even digits: most likely the next word of a name with a
                // space in it.
                if (token.find_first_not_of("0123456789+-") != std::string::npos) {
                    fault.rest += " (a space in a name is written '~')";
                }
                return false;
            }
        }
        entry.name = replaced(entry.name, kListedSpace, ' ');
        entries.push_back(entry);
    }
    return true;
}

bool readListFile(const std::string& path, std::string& text) {
    SystemFile file;
    FileStatus info;
    if (!file.openForReading(path) || !file.status(info) || info.kind == FileKind::folder) {
        return false;
    }
    // A regular file is read by position; a pipe or device front to back.
    const bool positioned = info.kind == FileKind::regular;
    text.clear();
    char chunk[1 << 16];
    for (;;) {
        const uint64_t got = positioned ? file.readAt(text.size(), chunk, sizeof chunk)
                                        : file.read(chunk, sizeof chunk);
        text.append(chunk, static_cast<std::size_t>(got));
        if (file.error() != 0) return false;
        if (got < sizeof chunk) break;  // each read goes on to the end or a failure
    }
    // A named pipe that nobody writes into holds no list: it ends at once.
    return !(info.kind == FileKind::pipe && text.empty());
}

void ListWriter::add(const FileDef& entry) {
    if (failed_) return;
    const std::size_t before = pending_.size();
    // A reader drops a byte order mark at the start of a list: a first name
    // that starts with one gets one more in front, so that it keeps its own.
    if (first_ && entry.name.compare(0, 3, kByteOrderMark) == 0) pending_ += kByteOrderMark;
    first_ = false;
#ifdef _WIN32
    // Text mode turns every line feed into CR LF, one inside a name too.
    for (char c : listLine(entry)) {
        if (c == '\n') pending_ += '\r';
        pending_ += c;
    }
#else
    pending_ += listLine(entry);
#endif
    size_ += pending_.size() - before;
    if (!holdAll_ && pending_.size() >= (1u << 16)) flush();
}

void ListWriter::flush() {
    if (!failed_ && !pending_.empty() && !file_.append(pending_.data(), pending_.size())) {
        failed_ = true;
    }
    pending_.clear();
}

bool ListWriter::finish() {
    if (holdAll_ && !failed_ && file_.reserve(0, size_) == Reservation::failed) failed_ = true;
    flush();
    return !failed_;
}
