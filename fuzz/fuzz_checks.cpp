#include "fuzz_checks.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <system_error>
#include <vector>

#include "builder.h"
#include "extractor.h"
#include "lister.h"

namespace fs = std::filesystem;

namespace fuzzchecks {

namespace {

// ---------------------------------------------------------------------------
// Small helpers, independent of the product code.

uint32_t le32At(const std::string& bytes, std::size_t pos) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[pos + static_cast<std::size_t>(i)]);
    }
    return value;
}

std::string le32(uint32_t value) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFFu);
    return out;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return !out.fail();
}

std::vector<std::string> listNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string quote(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out + "\"";
}

std::string joinNames(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ", ") + quote(name);
    return "[" + out + "]";
}

// What a list writer puts in front of its first line: a byte order mark when
// the first name starts with one, since a reader drops one at the start.
std::string listStartFor(const std::string& firstName) {
    return firstName.compare(0, 3, "\xEF\xBB\xBF") == 0 ? "\xEF\xBB\xBF" : "";
}

std::string listLineOf(std::string name, uint32_t o1, uint32_t o2, uint32_t o3) {
    std::replace(name.begin(), name.end(), ' ', '~');
    return name + " " + std::to_string(o1) + " " + std::to_string(o2) + " " +
           std::to_string(o3) + "\n";
}

// "." and ".." resolved on an absolute POSIX path; ".." at the root stays there.
std::vector<std::string> lexicalParts(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        const std::string part = path.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    return parts;
}

std::string joinPath(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) out += "/" + part;
    return out.empty() ? "/" : out;
}

bool hasPrefix(const std::vector<std::string>& parts, const std::vector<std::string>& prefix) {
    return parts.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), parts.begin());
}

// The path the tools open for `name` below a folder argument that ends in a
// separator: "." and ".." of the name resolved in its text, a trailing
// separator kept, and a name that resolves to nothing the folder itself.
std::string openedIn(const std::string& folderArg, const std::string& name) {
    const std::vector<std::string> folder = lexicalParts(folderArg);
    const std::vector<std::string> whole = lexicalParts(folderArg + name);
    std::string path = folderArg;
    for (std::size_t k = folder.size(); k < whole.size(); ++k) {
        path += (k == folder.size() ? "" : "/") + whole[k];
    }
    if (whole.size() == folder.size()) return path + ".";
    if (!name.empty() && name.back() == '/') path += "/";
    return path;
}

int hexDigit(char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

// How many bytes the well-formed UTF-8 sequence at `i` takes (the table of
// well-formed byte sequences: no overlong forms, no surrogates, nothing past
// U+10FFFF), or 0.
std::size_t wellFormed(const std::string& s, std::size_t i) {
    const auto at = [&](std::size_t k) {
        return k < s.size() ? static_cast<unsigned char>(s[k]) : 0x100u;
    };
    const unsigned b0 = at(i);
    const auto in = [](unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
    if (in(b0, 0xC2, 0xDF)) return in(at(i + 1), 0x80, 0xBF) ? 2 : 0;
    if (b0 == 0xE0) return in(at(i + 1), 0xA0, 0xBF) && in(at(i + 2), 0x80, 0xBF) ? 3 : 0;
    if (in(b0, 0xE1, 0xEC) || in(b0, 0xEE, 0xEF)) {
        return in(at(i + 1), 0x80, 0xBF) && in(at(i + 2), 0x80, 0xBF) ? 3 : 0;
    }
    if (b0 == 0xED) return in(at(i + 1), 0x80, 0x9F) && in(at(i + 2), 0x80, 0xBF) ? 3 : 0;
    if (b0 == 0xF0 || in(b0, 0xF1, 0xF3) || b0 == 0xF4) {
        const unsigned lo = b0 == 0xF0 ? 0x90 : 0x80;
        const unsigned hi = b0 == 0xF4 ? 0x8F : 0xBF;
        return in(at(i + 1), lo, hi) && in(at(i + 2), 0x80, 0xBF) && in(at(i + 3), 0x80, 0xBF)
                   ? 4
                   : 0;
    }
    return 0;
}

// A name or path as the console is meant to show it: C0 controls, DEL and
// the C1 controls (raw bytes outside a well-formed sequence, or U+0080 to
// U+009F in UTF-8) as \xHH in lower-case hex; a backslash as \x5c only
// where \xHH follows it; every other byte as it is.
std::string consoleShown(const std::string& s) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    const auto escape = [&](unsigned char c) {
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
    };
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t length = c >= 0x80 ? wellFormed(s, i) : 1;
        if (c < 0x20 || c == 0x7F) {
            escape(c);
        } else if (c == '\\') {
            const bool looksEscaped = i + 3 < s.size() && s[i + 1] == 'x' &&
                                      hexDigit(s[i + 2]) >= 0 && hexDigit(s[i + 3]) >= 0;
            if (looksEscaped) {
                escape(c);
            } else {
                out += '\\';
            }
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (length == 0) {
            if (c <= 0x9F) {
                escape(c);
            } else {
                out += static_cast<char>(c);
            }
        } else {
            const bool control = c == 0xC2 && static_cast<unsigned char>(s[i + 1]) <= 0x9F;
            for (std::size_t k = 0; k < length; ++k) {
                if (control) {
                    escape(static_cast<unsigned char>(s[i + k]));
                } else {
                    out += s[i + k];
                }
            }
            i += length;
            continue;
        }
        ++i;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Console capture and the scratch folder.

class CaptureStdout {
public:
    CaptureStdout() : previous_(std::cout.rdbuf(buffer_.rdbuf())) { std::cout.clear(); }
    ~CaptureStdout() {
        std::cout.rdbuf(previous_);
        std::cout.clear();
    }
    CaptureStdout(const CaptureStdout&) = delete;
    CaptureStdout& operator=(const CaptureStdout&) = delete;
    std::string text() const { return buffer_.str(); }

private:
    std::ostringstream buffer_;
    std::streambuf* previous_;
};

// The per-process sentinel folder; it must only ever hold "scratch".
class Sentinel {
public:
    Sentinel() {
        std::random_device random;
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        std::ostringstream name;
        name << "arctools-fuzz-" << std::hex << random() << "-" << now;
        // Absolute and free of symbolic links, so lexical resolution is exact.
        path_ = fs::weakly_canonical(fs::temp_directory_path()) / name.str();
        fs::create_directories(path_);
    }
    ~Sentinel() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    Sentinel(const Sentinel&) = delete;
    Sentinel& operator=(const Sentinel&) = delete;
    const fs::path& path() const { return path_; }

    static Sentinel& instance() {
        static Sentinel sentinel;
        return sentinel;
    }

private:
    fs::path path_;
};

// A fresh scratch folder inside the sentinel, removed at the end of the scope.
class Scratch {
public:
    Scratch() : sentinel_(Sentinel::instance().path()), path_(sentinel_ / "scratch") {
        std::error_code ec;
        fs::remove_all(path_, ec);
        fs::create_directory(path_);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const fs::path& path() const { return path_; }
    std::string prefix(const std::string& name) const { return (path_ / name).string() + "/"; }

    // Empty when the sentinel holds only scratch/ and scratch/ holds exactly
    // `expected` (sorted names).
    std::string checkContents(const std::vector<std::string>& expected) const {
        const auto outside = listNames(sentinel_);
        if (outside != std::vector<std::string>{"scratch"}) {
            return "the sentinel folder holds " + joinNames(outside) + ", not only scratch";
        }
        const auto inside = listNames(path_);
        if (inside != expected) {
            return "scratch/ holds " + joinNames(inside) + " instead of " + joinNames(expected);
        }
        return std::string();
    }

private:
    fs::path sentinel_;
    fs::path path_;
};

// What exists at a path, to tell whether a run created or changed it.
struct PathState {
    bool exists = false;
    fs::file_type type = fs::file_type::none;
    uintmax_t size = 0;
    fs::file_time_type written{};

    static PathState of(const fs::path& path) {
        PathState state;
        std::error_code ec;
        const auto status = fs::symlink_status(path, ec);
        state.exists = !ec && fs::exists(status);
        if (!state.exists) return state;
        state.type = status.type();
        if (state.type == fs::file_type::regular) state.size = fs::file_size(path, ec);
        state.written = fs::last_write_time(path, ec);
        return state;
    }
    bool operator==(const PathState& other) const {
        return exists == other.exists && type == other.type && size == other.size &&
               written == other.written;
    }
};

// ---------------------------------------------------------------------------
// Archive input.

struct DecodedEntry {
    std::string name;
    uint32_t opaque1 = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t opaque2 = 0;
    uint32_t opaque3 = 0;
};

// Decodes the directory as the extractor is meant to: a name runs to the
// first NUL (none left: empty name, nothing consumed); an empty name becomes
// DEFAULT<index>; each number takes four bytes, or is 0 when fewer remain
// (and a short tail is used up). `pastEnd`, when given, receives the index
// of the first entry that starts past the directory's bytes, or fileCount.
std::vector<DecodedEntry> decodeDirectory(const std::string& archive, uint32_t dataOffset,
                                          uint32_t fileCount, uint32_t* pastEnd = nullptr) {
    std::vector<DecodedEntry> entries;
    std::size_t pos = 20;
    const std::size_t end = dataOffset;
    if (pastEnd != nullptr) *pastEnd = fileCount;
    for (uint32_t index = 0; index < fileCount; ++index) {
        if (pos >= end && pastEnd != nullptr && *pastEnd == fileCount) *pastEnd = index;
        DecodedEntry entry;
        const std::size_t nul = pos < end ? archive.find('\0', pos) : std::string::npos;
        if (nul != std::string::npos && nul < end) {
            entry.name = archive.substr(pos, nul - pos);
            pos = nul + 1;
        }
        if (entry.name.empty()) entry.name = "DEFAULT" + std::to_string(index);
        for (uint32_t* field : {&entry.opaque1, &entry.offset, &entry.length, &entry.opaque2,
                                &entry.opaque3}) {
            if (end - pos >= 4) {
                *field = le32At(archive, pos);
                pos += 4;
            } else {
                *field = 0;
                pos = end;
            }
        }
        entries.push_back(entry);
    }
    return entries;
}

}  // namespace

std::string checkArchiveInput(const uint8_t* data, std::size_t size) {
    const std::string archive(reinterpret_cast<const char*>(data), size);
    Scratch scratch;
    const fs::path archiveFile = scratch.path() / "in.pac";
    const fs::path outFolder = scratch.path() / "out";
    if (!writeFile(archiveFile, archive) || !fs::create_directory(outFolder)) {
        return "harness: could not prepare the scratch folder";
    }
    const std::string archiveArg = archiveFile.string();
    const std::string outArg = scratch.prefix("out");
    const std::string listFile = outArg + "FileList.txt";

    // The model of the run.
    const bool headerUsable = size >= 20 && le32At(archive, 12) >= 20 &&
                              le32At(archive, 12) <= size &&
                              le32At(archive, 16) <= le32At(archive, 12) - 20;
    std::vector<DecodedEntry> entries;
    std::string expectedList;
    std::string expectedConsole = "Opened file " + consoleShown(archiveArg) + "\n";
    std::map<std::string, std::string> expectedFiles;  // name in out/ -> bytes
    bool expectFailure = !headerUsable;
    std::vector<std::pair<fs::path, PathState>> outsideTargets;
    if (headerUsable) {
        const std::vector<std::string> outParts = lexicalParts(outArg);
        entries = decodeDirectory(archive, le32At(archive, 12), le32At(archive, 16));
        for (const DecodedEntry& entry : entries) {
            if (expectedList.empty()) expectedList = listStartFor(entry.name);
            expectedList += listLineOf(entry.name, entry.opaque1, entry.opaque2, entry.opaque3);
            if (entry.offset == 0 || entry.length == 0) continue;
            expectedConsole += "Extracting: " + consoleShown(entry.name) + "\n";
            const std::string target = outArg + entry.name;
            const std::vector<std::string> parts = lexicalParts(target);
            if (!hasPrefix(parts, outParts)) {
                // Must be refused; whatever is there must stay as it is.
                outsideTargets.emplace_back(joinPath(parts), PathState::of(joinPath(parts)));
                expectFailure = true;
                continue;
            }
            std::string key;
            for (std::size_t i = outParts.size(); i < parts.size(); ++i) {
                key += (key.empty() ? "" : "/") + parts[i];
            }
            if (key == "FileList.txt" ||
                static_cast<uint64_t>(entry.offset) + entry.length > size) {
                expectFailure = true;  // refused: the list's own path, or data past the end
                continue;
            }
            // Writable when the name, with "." and ".." resolved in its text,
            // names a file right in out/ (nothing is ever created, so no
            // subfolder exists), does not end in a separator, and the path
            // opened is one the kernel takes.
            const std::string opened = openedIn(outArg, entry.name);
            std::error_code ec;
            const bool writable = !key.empty() && entry.name.back() != '/' &&
                                  key.find('/') == std::string::npos && key.size() <= 255 &&
                                  opened.size() < 4096 && !fs::is_directory(opened, ec);
            if (!writable) {
                expectFailure = true;
                continue;
            }
            expectedFiles[key] =
                archive.substr(entry.offset, entry.length);  // a later entry overwrites
        }
    }

    int status = 0;
    std::string console;
    {
        CaptureStdout capture;
        status = extractArchive(archiveArg, outArg);
        console = capture.text();
    }

    // Nothing beside the archive and out/, nothing outside scratch/.
    std::string fault = scratch.checkContents({"in.pac", "out"});
    if (!fault.empty()) return fault;
    if (readFile(archiveFile) != archive) return "the archive was changed";
    for (const auto& [path, before] : outsideTargets) {
        if (!(PathState::of(path) == before)) {
            return "the entry path " + quote(path.string()) + " outside out/ was written";
        }
    }

    if (status != 0 && status != -1) return "exit status " + std::to_string(status);
    const int expectedStatus = expectFailure ? -1 : 0;
    if (status != expectedStatus) {
        return "exit status " + std::to_string(status) + ", expected " +
               std::to_string(expectedStatus) + "; console: " + quote(console);
    }
    if (status == 0 && console != expectedConsole) {
        return "console " + quote(console) + ", expected " + quote(expectedConsole);
    }
    if (status != 0 && console.find("\nERROR: ") == std::string::npos) {
        return "exit status -1 without an ERROR line: " + quote(console);
    }

    const std::vector<std::string> written = listNames(outFolder);
    if (!headerUsable) {
        const std::string start = "Opened file " + archiveArg + "\nERROR: Invalid archive '" +
                                  archiveArg + "': ";
        if (console.compare(0, start.size(), start) != 0 ||
            std::count(console.begin(), console.end(), '\n') != 2 || console.back() != '\n') {
            return "unusable header, console " + quote(console);
        }
        if (!written.empty()) return "unusable header, yet out/ holds " + joinNames(written);
        return std::string();
    }

    std::vector<std::string> expectedNames{"FileList.txt"};
    for (const auto& file : expectedFiles) expectedNames.push_back(file.first);
    std::sort(expectedNames.begin(), expectedNames.end());
    if (written != expectedNames) {
        return "out/ holds " + joinNames(written) + " instead of " + joinNames(expectedNames);
    }
    if (readFile(listFile) != expectedList) {
        return "FileList.txt holds " + quote(readFile(listFile)) + ", expected " +
               quote(expectedList);
    }
    for (const auto& [name, bytes] : expectedFiles) {
        if (readFile(outFolder / name) != bytes) {
            return "out/" + quote(name) + " does not hold the entry's data";
        }
    }
    return std::string();
}

// ---------------------------------------------------------------------------
// File lists and archives as the builder writes them.

namespace {

struct ExpectedEntry {
    std::string name;
    uint32_t opaque1 = 0;
    uint32_t opaque2 = 0;
    uint32_t opaque3 = 0;
    bool hasData = false;  // the file was added (possibly with 0 bytes)
    std::string data;
};

bool isListSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Splits a list into records of a name and three numbers. Returns 0 when the
// list is well formed, else the number (from 1) of the first faulty record.
uint64_t parseList(const std::string& text, std::vector<ExpectedEntry>& entries) {
    std::vector<std::string> tokens;
    // A byte order mark at the very start is not part of the first name.
    for (std::size_t i = listStartFor(text).size(); i < text.size();) {
        if (isListSpace(text[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && !isListSpace(text[j])) ++j;
        tokens.push_back(text.substr(i, j - i));
        i = j;
    }
    for (std::size_t t = 0; t < tokens.size(); t += 4) {
        const uint64_t record = t / 4 + 1;
        ExpectedEntry entry;
        entry.name = tokens[t];
        if (entry.name.find('\0') != std::string::npos || t + 3 >= tokens.size()) return record;
        uint32_t* const fields[] = {&entry.opaque1, &entry.opaque2, &entry.opaque3};
        for (int k = 0; k < 3; ++k) {
            uint64_t value = 0;
            for (char c : tokens[t + 1 + static_cast<std::size_t>(k)]) {
                if (c < '0' || c > '9') return record;
                value = value * 10 + static_cast<uint64_t>(c - '0');
                if (value > 4294967295ull) return record;
            }
            *fields[k] = static_cast<uint32_t>(value);
        }
        std::replace(entry.name.begin(), entry.name.end(), '~', ' ');
        entries.push_back(entry);
    }
    return 0;
}

// Checks an archive against the invariants of the builder's output and the
// entries it was built from.
std::string checkBuiltArchive(const std::string& archive,
                              const std::vector<ExpectedEntry>& entries) {
    uint64_t directory = 24;
    for (const auto& entry : entries) directory += entry.name.size() + 21;
    if (archive.size() < directory) {
        return "archive of " + std::to_string(archive.size()) + " bytes, shorter than its " +
               std::to_string(directory) + "-byte header and directory";
    }
    if (archive.compare(0, 4, "PACK") != 0) return "archive without the magic PACK";
    if (le32At(archive, 4) != archive.size()) {
        return "archiveSize " + std::to_string(le32At(archive, 4)) + " but the archive has " +
               std::to_string(archive.size()) + " bytes";
    }
    if (le32At(archive, 8) != 0) return "reserved is not 0";
    if (le32At(archive, 12) != directory) {
        return "dataOffset " + std::to_string(le32At(archive, 12)) + ", expected " +
               std::to_string(directory);
    }
    if (le32At(archive, 16) != entries.size()) {
        return "fileCount " + std::to_string(le32At(archive, 16)) + ", expected " +
               std::to_string(entries.size());
    }
    std::size_t pos = 20;
    uint64_t running = directory;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ExpectedEntry& entry = entries[i];
        const std::string where = "entry " + std::to_string(i) + " " + quote(entry.name) + ": ";
        if (archive.compare(pos, entry.name.size(), entry.name) != 0 ||
            archive[pos + entry.name.size()] != '\0') {
            return where + "name not stored as it was listed";
        }
        pos += entry.name.size() + 1;
        const uint32_t offset = le32At(archive, pos + 4);
        const uint32_t length = le32At(archive, pos + 8);
        if (le32At(archive, pos) != entry.opaque1 || le32At(archive, pos + 12) != entry.opaque2 ||
            le32At(archive, pos + 16) != entry.opaque3) {
            return where + "carried values changed";
        }
        pos += 20;
        if (!entry.hasData) {
            if (offset != 0 || length != 0) {
                return where + "an entry without data has offset " + std::to_string(offset) +
                       " and length " + std::to_string(length);
            }
            continue;
        }
        if (offset != running || length != entry.data.size()) {
            return where + "offset " + std::to_string(offset) + " and length " +
                   std::to_string(length) + ", expected " + std::to_string(running) + " and " +
                   std::to_string(entry.data.size());
        }
        if (archive.compare(offset, length, entry.data) != 0) {
            return where + "data differ from the input file";
        }
        running += length;
    }
    if (archive.compare(pos, 4, std::string(4, '\0')) != 0 || pos + 4 != directory) {
        return "no end marker right before the data area";
    }
    if (running != archive.size()) {
        return "the data area ends at " + std::to_string(running) + ", the archive at " +
               std::to_string(archive.size());
    }
    return std::string();
}

}  // namespace

std::string checkListInput(const uint8_t* data, std::size_t size) {
    const std::string list(reinterpret_cast<const char*>(data), size);
    Scratch scratch;
    const fs::path in = scratch.path() / "in";
    bool ready = fs::create_directory(in) && fs::create_directory(in / "sub") &&
                 fs::create_directory(in / "dir");
    const std::pair<const char*, std::string> files[] = {
        {"a", "alpha\n"},
        {"b", ""},
        {"c d", std::string("c\0d\r\n\xff", 6)},
        {"sub/e", "nested"},
        {"FileList.txt", list}};
    for (const auto& [name, bytes] : files) ready = ready && writeFile(in / name, bytes);
    if (!ready) return "harness: could not prepare the scratch folder";
    const std::vector<std::string> inNames = listNames(in);
    const std::string inArg = scratch.prefix("in");
    const std::string listPath = inArg + "FileList.txt";
    // The output lies in the input folder, so that a list can name it.
    const std::string outArg = (in / "out.pac").string();

    std::vector<ExpectedEntry> entries;
    const uint64_t faultyRecord = parseList(list, entries);

    // Model of the run, decided before it: every listed path as the kernel
    // will find it once "." and ".." are resolved in its text. The output
    // is replaced only at the end, so an input that is the output reads it
    // as it was (here: absent).
    const std::vector<std::string> inParts = lexicalParts(in.string());
    std::string expectedConsole = "Opened file " + consoleShown(listPath) + "\n";
    bool expectFailure = false;
    for (ExpectedEntry& entry : entries) {
        const std::string path = inArg + entry.name;
        const std::vector<std::string> parts = lexicalParts(path);
        expectedConsole += "Adding file " + consoleShown(entry.name) + " to archive\n";
        if (!hasPrefix(parts, inParts)) {
            // Outside the folder being packed: never read.
            expectedConsole += "ERROR: Refusing to read '" + consoleShown(path) +
                               "': it lies outside the input folder\n";
            expectFailure = true;
            continue;
        }
        std::error_code ec;
        {
            const std::string opened = openedIn(inArg, entry.name);
            const fs::file_status status = fs::status(opened, ec);
            if (status.type() == fs::file_type::regular) {
                entry.hasData = true;
                entry.data = readFile(opened);
            } else if (status.type() == fs::file_type::directory) {
                expectedConsole +=
                    "ERROR: Could not load file '" + consoleShown(path) + "': it is a folder\n";
                expectFailure = true;
            } else {
                expectedConsole += "ERROR: Could not open file '" + consoleShown(path) + "'\n";
                // Absent (ENOENT, ENOTDIR) or a name no file can have (too
                // long) stands for an entry without data; anything else (a
                // link loop, ...) is a failure.
                if (status.type() != fs::file_type::not_found &&
                    ec != std::errc::filename_too_long && ec != std::errc::invalid_argument) {
                    expectFailure = true;
                }
            }
        }
    }

    int status = 0;
    std::string console;
    {
        CaptureStdout capture;
        status = buildArchive(inArg, "FileList.txt", outArg);
        console = capture.text();
    }

    const bool built = faultyRecord == 0;
    std::string fault = scratch.checkContents({"in"});
    if (!fault.empty()) return fault;
    std::vector<std::string> expectedNames = inNames;
    if (built) {
        expectedNames.push_back("out.pac");
        std::sort(expectedNames.begin(), expectedNames.end());
    }
    if (listNames(in) != expectedNames || readFile(in / "FileList.txt") != list) {
        return "the input folder was changed";
    }
    if (!built) {
        const std::string start = "Opened file " + consoleShown(listPath) +
                                  "\nERROR: Malformed list file '" + consoleShown(listPath) +
                                  "': record " + std::to_string(faultyRecord) + ":";
        if (status != -1) return "malformed list, exit status " + std::to_string(status);
        if (console.compare(0, start.size(), start) != 0 ||
            std::count(console.begin(), console.end(), '\n') != 2 || console.back() != '\n') {
            return "malformed list, console " + quote(console) + ", expected it to start " +
                   quote(start);
        }
        return std::string();
    }
    const int expectedStatus = expectFailure ? -1 : 0;
    if (status != expectedStatus) {
        return "exit status " + std::to_string(status) + ", expected " +
               std::to_string(expectedStatus) + "; console: " + quote(console);
    }
    if (console != expectedConsole) {
        return "console " + quote(console) + ", expected " + quote(expectedConsole);
    }
    return checkBuiltArchive(readFile(outArg), entries);
}

// ---------------------------------------------------------------------------
// Round trip.

namespace {

struct SourceFile {
    std::string name;
    std::string content;
    uint32_t opaque1 = 0;
    uint32_t opaque2 = 0;
    uint32_t opaque3 = 0;
};

// Decodes the fuzz input into at most 32 files with distinct names that a
// file list can carry:
//   1 byte   name length: 1 + (byte % 24)
//   n bytes  the name; NUL, "/", "~", tab, LF, VT, FF and CR are replaced
//   12 bytes opaque1, opaque2, opaque3, least significant byte first
//   2 bytes  content length % 2048, least significant byte first
//   m bytes  the content (cut short by the end of the input)
// Names ".", "..", "FileList.txt" and repeated names are dropped.
std::vector<SourceFile> decodeRoundTripInput(const uint8_t* data, std::size_t size) {
    std::vector<SourceFile> files;
    std::size_t pos = 0;
    auto byte = [&](uint8_t fallback) { return pos < size ? data[pos++] : fallback; };
    while (pos < size && files.size() < 32) {
        SourceFile file;
        const std::size_t nameLength = 1 + byte(0) % 24;
        for (std::size_t i = 0; i < nameLength && pos < size; ++i) {
            char c = static_cast<char>(byte(0));
            switch (c) {
                case '\0': c = '0'; break;
                case '/': c = '_'; break;
                case '~': c = '-'; break;
                case '\t': case '\n': case '\v': case '\f': case '\r': c = '_'; break;
                default: break;
            }
            file.name += c;
        }
        for (uint32_t* field : {&file.opaque1, &file.opaque2, &file.opaque3}) {
            for (int i = 0; i < 4; ++i) *field |= static_cast<uint32_t>(byte(0)) << (8 * i);
        }
        std::size_t length = byte(0);
        length = (length | static_cast<std::size_t>(byte(0)) << 8) % 2048;
        length = std::min(length, size - pos);
        file.content.assign(reinterpret_cast<const char*>(data + pos), length);
        pos += length;
        const bool duplicate = std::any_of(files.begin(), files.end(),
                                           [&](const SourceFile& f) { return f.name == file.name; });
        if (file.name.empty() || file.name == "." || file.name == ".." ||
            file.name == "FileList.txt" || duplicate) {
            continue;
        }
        files.push_back(file);
    }
    return files;
}

}  // namespace

std::string checkRoundTrip(const uint8_t* data, std::size_t size) {
    const std::vector<SourceFile> files = decodeRoundTripInput(data, size);
    Scratch scratch;
    const fs::path src = scratch.path() / "src";
    const fs::path unpacked = scratch.path() / "unpacked";
    bool ready = fs::create_directory(src) && fs::create_directory(unpacked);
    std::string list;
    std::vector<ExpectedEntry> expected;
    for (const SourceFile& file : files) {
        ready = ready && writeFile(src / file.name, file.content);
        if (list.empty()) list = listStartFor(file.name);
        list += listLineOf(file.name, file.opaque1, file.opaque2, file.opaque3);
        expected.push_back({file.name, file.opaque1, file.opaque2, file.opaque3, true, file.content});
    }
    ready = ready && writeFile(src / "FileList.txt", list);
    if (!ready) return "harness: could not prepare the scratch folder";
    const std::string srcArg = scratch.prefix("src");
    const std::string unpackedArg = scratch.prefix("unpacked");
    const std::string first = (scratch.path() / "first.pac").string();
    const std::string second = (scratch.path() / "second.pac").string();

    // Pack.
    std::string console;
    std::string expectedConsole = "Opened file " + consoleShown(srcArg) + "FileList.txt\n";
    for (const SourceFile& file : files) {
        expectedConsole += "Adding file " + consoleShown(file.name) + " to archive\n";
    }
    int status = 0;
    {
        CaptureStdout capture;
        status = buildArchive(srcArg, "FileList.txt", first);
        console = capture.text();
    }
    if (status != 0 || console != expectedConsole) {
        return "first pack: exit status " + std::to_string(status) + ", console " + quote(console);
    }
    const std::string firstBytes = readFile(first);
    std::string fault = checkBuiltArchive(firstBytes, expected);
    if (!fault.empty()) return "first archive: " + fault;

    // Unpack.
    expectedConsole = "Opened file " + consoleShown(first) + "\n";
    std::vector<std::string> expectedNames{"FileList.txt"};
    for (const SourceFile& file : files) {
        if (file.content.empty()) continue;  // an empty file is an entry without data
        expectedConsole += "Extracting: " + consoleShown(file.name) + "\n";
        expectedNames.push_back(file.name);
    }
    {
        CaptureStdout capture;
        status = extractArchive(first, unpackedArg);
        console = capture.text();
    }
    if (status != 0 || console != expectedConsole) {
        return "unpack: exit status " + std::to_string(status) + ", console " + quote(console);
    }
    std::sort(expectedNames.begin(), expectedNames.end());
    if (listNames(unpacked) != expectedNames) {
        return "unpacked " + joinNames(listNames(unpacked)) + " instead of " +
               joinNames(expectedNames);
    }
    if (readFile(unpacked / "FileList.txt") != list) {
        return "unpacked list " + quote(readFile(unpacked / "FileList.txt")) + ", expected " +
               quote(list);
    }
    for (const SourceFile& file : files) {
        if (!file.content.empty() && readFile(unpacked / file.name) != file.content) {
            return "unpacked " + quote(file.name) + " differs from the original";
        }
    }

    // Repack.
    expectedConsole = "Opened file " + consoleShown(unpackedArg) + "FileList.txt\n";
    for (const SourceFile& file : files) {
        expectedConsole += "Adding file " + consoleShown(file.name) + " to archive\n";
        if (file.content.empty()) {
            expectedConsole +=
                "ERROR: Could not open file '" + consoleShown(unpackedArg + file.name) + "'\n";
        }
    }
    {
        CaptureStdout capture;
        status = buildArchive(unpackedArg, "FileList.txt", second);
        console = capture.text();
    }
    if (status != 0 || console != expectedConsole) {
        return "repack: exit status " + std::to_string(status) + ", console " + quote(console);
    }
    // The same archive, except that entries made from empty files now have
    // no data at all: offset 0 instead of the running offset.
    std::string expectedSecond = firstBytes;
    std::size_t pos = 20;
    for (const SourceFile& file : files) {
        pos += file.name.size() + 1;
        if (file.content.empty()) expectedSecond.replace(pos + 4, 4, le32(0));
        pos += 20;
    }
    if (readFile(second) != expectedSecond) return "the repacked archive differs from the first";
    return scratch.checkContents({"first.pac", "second.pac", "src", "unpacked"});
}

// ---------------------------------------------------------------------------
// arclist's verdict against the real round trip.

namespace {

// The folder that the round trip unpacks into; a name that climbs out of it
// and back in by this name is not judged (arclist cannot know the folder).
const char kUnpackFolder[] = "unpack-7f3a";
// Where the archive is unpacked again with the folders made by arcsplit
// --parents, a name as long (so paths are as long), judged likewise.
const char kParentsFolder[] = "parent-7f3a";

// Every file (with its bytes) and folder (with a "/") below `root`.
std::map<std::string, std::string> treeOf(const fs::path& root) {
    std::map<std::string, std::string> tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), root, ec).string();
        if (it->is_directory(ec)) {
            tree[rel + "/"] = "";
        } else {
            tree[rel] = readFile(it->path());
        }
    }
    return tree;
}

// A FOLDER line's path read back as the folder's name: \xHH is the byte HH,
// any other backslash stands for itself.
bool unshown(const std::string& shown, std::string& name) {
    name.clear();
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] == '\\' && i + 3 < shown.size() && shown[i + 1] == 'x' &&
            hexDigit(shown[i + 2]) >= 0 && hexDigit(shown[i + 3]) >= 0) {
            name += static_cast<char>(hexDigit(shown[i + 2]) * 16 + hexDigit(shown[i + 3]));
            i += 3;
        } else {
            name += shown[i];
        }
    }
    return true;
}

std::string padded(uint64_t value) {
    std::string digits = std::to_string(value);
    return std::string(digits.size() < 10 ? 10 - digits.size() : 0, ' ') + digits;
}

// The lines about the header that open the listing, from the independent
// decoder.
std::string expectedHead(const std::string& archivePath, const std::string& archive) {
    std::string out = "Opened file " + consoleShown(archivePath) + "\n";
    out += "magic: " + consoleShown(archive.substr(0, 4)) + "\n";
    out += "archiveSize: " + std::to_string(le32At(archive, 4)) + "\n";
    out += "reserved: " + std::to_string(le32At(archive, 8)) + "\n";
    out += "dataOffset: " + std::to_string(le32At(archive, 12)) + "\n";
    out += "fileCount: " + std::to_string(le32At(archive, 16)) + "\n";
    out += "real length: " + std::to_string(archive.size()) + "\n";
    return out;
}

// The table of entries, from the independent decoder: one row each, up to
// the first entry past the directory's bytes; one line for those after it.
std::string expectedTable(const std::string& archive) {
    std::string out =
        "     index      offset      length     opaque1     opaque2     opaque3  name\n";
    uint32_t pastEnd = 0;
    const uint32_t count = le32At(archive, 16);
    const auto entries = decodeDirectory(archive, le32At(archive, 12), count, &pastEnd);
    const std::size_t rows = pastEnd < count ? pastEnd + 1 : count;
    for (std::size_t i = 0; i < rows; ++i) {
        const DecodedEntry& e = entries[i];
        out += padded(i);
        for (uint32_t value : {e.offset, e.length, e.opaque1, e.opaque2, e.opaque3}) {
            out += "  " + padded(value);
        }
        out += "  " + consoleShown(e.name) + "\n";
    }
    if (rows < count) {
        out += "  entries " + std::to_string(rows) + " to " + std::to_string(count - 1) +
               " likewise: past the directory's end, each named DEFAULT<index>, every number 0\n";
    }
    return out;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string clipped(const std::string& text) {
    return quote(text.size() > 3000 ? text.substr(0, 3000) + "..." : text);
}

// One archive listed and judged against its round trip; `repack` receives
// the repacked archive when arcmerge wrote one.
std::string judgeArchive(const std::string& archive, std::string& repack) {
    const std::size_t size = archive.size();
    const bool headerUsable = size >= 20 && le32At(archive, 12) >= 20 &&
                              le32At(archive, 12) <= size &&
                              le32At(archive, 16) <= le32At(archive, 12) - 20;
    if (headerUsable) {
        for (const DecodedEntry& entry :
             decodeDirectory(archive, le32At(archive, 12), le32At(archive, 16))) {
            // A name that reaches the folder by its own name is judged as
            // outside it.
            if (entry.name.find(kUnpackFolder) != std::string::npos ||
                entry.name.find(kParentsFolder) != std::string::npos) {
                return std::string();
            }
        }
    }
    Scratch scratch;
    const fs::path archiveFile = scratch.path() / "archive.pac";
    if (!writeFile(archiveFile, archive)) return "harness: could not prepare the scratch folder";
    const std::string archiveArg = archiveFile.string();

    // arclist is told the folder argument that the round trip gives the
    // tools, so that it judges path lengths as they will meet them.
    const std::string unpackArg = scratch.prefix(kUnpackFolder);
    int verdict = 0;
    std::string listing;
    {
        CaptureStdout capture;
        verdict = listArchive(archiveArg, unpackArg);
        listing = capture.text();
    }
    std::string fault = scratch.checkContents({"archive.pac"});
    if (!fault.empty()) return "after arclist: " + fault;
    if (readFile(archiveFile) != archive) return "arclist changed the archive";

    // The listing: the header as the decoder reads it, then FOLDER lines,
    // then the table as the decoder reads it, then one line per finding, then
    // the totals, then the verdict matching the exit status.
    std::vector<std::string> folders;
    if (headerUsable) {
        const std::string head = expectedHead(archiveArg, archive);
        if (!startsWith(listing, head)) {
            return "listing " + clipped(listing) + ", expected it to start " + clipped(head);
        }
        std::size_t at = head.size();
        while (startsWith(listing.substr(at, 8), "FOLDER: ")) {
            const std::size_t end = listing.find('\n', at);
            if (end == std::string::npos) return "listing without a verdict line";
            std::string name;
            if (!unshown(listing.substr(at + 8, end - at - 8), name)) {
                return "unreadable FOLDER line at " + std::to_string(at);
            }
            folders.push_back(name);
            at = end + 1;
        }
        const std::string table = expectedTable(archive);
        if (listing.compare(at, table.size(), table) != 0) {
            return "listing " + clipped(listing) + ", expected the table " + clipped(table);
        }
        const std::vector<std::string> lines = linesOf(listing.substr(at + table.size()));
        if (lines.size() < 2 || listing.back() != '\n') return "listing without a verdict line";
        std::size_t i = 0;
        uint64_t errors = 0;
        uint64_t notes = 0;
        for (; i + 2 < lines.size(); ++i) {
            errors += startsWith(lines[i], "ERROR: ") ? 1 : 0;
            notes += startsWith(lines[i], "NOTE: ") ? 1 : 0;
            if (!startsWith(lines[i], "ERROR: ") && !startsWith(lines[i], "NOTE: ")) {
                return "unexpected line " + quote(lines[i]) + " in the findings";
            }
        }
        const std::string totalsEnd = ", " + std::to_string(errors) +
                                      (errors == 1 ? " error, " : " errors, ") +
                                      std::to_string(notes) + (notes == 1 ? " note" : " notes");
        const std::string& totals = lines[lines.size() - 2];
        if (!startsWith(totals, "Totals: " + std::to_string(le32At(archive, 16)) + " entr") ||
            totals.size() < totalsEnd.size() ||
            totals.compare(totals.size() - totalsEnd.size(), totalsEnd.size(), totalsEnd) != 0) {
            return "totals line " + quote(totals) + " does not count the findings above it";
        }
        const int expectedVerdict = errors ? -1 : notes ? 1 : 0;
        const char* const verdictLines[] = {
            "Verdict: arcsplit would fail on this archive, as the errors above say",
            "Verdict: unpacking and repacking give this archive back byte for byte",
            ("Verdict: every entry unpacks, but a repack would not give this archive back "
             "byte for byte")};
        if (verdict != expectedVerdict || lines.back() != verdictLines[expectedVerdict + 1]) {
            return "exit status " + std::to_string(verdict) + " with the findings and verdict " +
                   clipped(listing.substr(table.size()));
        }
    }

    // The round trip.
    const fs::path unpack = scratch.path() / kUnpackFolder;
    if (!fs::create_directory(unpack)) return "harness: could not make the unpack folder";
    for (const std::string& folder : folders) {
        // Each one is a relative path of plain names, made with its parents.
        for (std::size_t i = 0; i <= folder.size();) {
            std::size_t j = folder.find('/', i);
            if (j == std::string::npos) j = folder.size();
            const std::string part = folder.substr(i, j - i);
            if (part.empty() || part == "." || part == "..") {
                return "FOLDER line " + quote(folder) + " is not a relative path of plain names";
            }
            i = j + 1;
        }
        std::error_code ec;
        if (!fs::create_directories(unpackArg + folder, ec)) {
            return "FOLDER line " + quote(folder) + " cannot be made with its parents: " +
                   (ec ? ec.message() : std::string("it exists already")) + "; listing " +
                   clipped(listing);
        }
    }
    int split = 0;
    std::string splitConsole;
    {
        CaptureStdout capture;
        split = extractArchive(archiveArg, unpackArg);
        splitConsole = capture.text();
    }
    if (!headerUsable) {
        // Refused before any listing: the same lines and status as arcsplit.
        if (verdict != -1 || split != -1 || listing != splitConsole) {
            return "unusable header: arclist " + std::to_string(verdict) + " " + clipped(listing) +
                   ", arcsplit " + std::to_string(split) + " " + clipped(splitConsole);
        }
        return std::string();
    }
    // Unpacked again into an empty folder with --parents: the folders that
    // arcsplit makes are those listed, so the status is the same, and a run
    // that succeeds prints the same lines and leaves the same tree.
    const fs::path parents = scratch.path() / kParentsFolder;
    if (!fs::create_directory(parents)) return "harness: could not make the --parents folder";
    int splitParents = 0;
    std::string parentsConsole;
    {
        CaptureStdout capture;
        splitParents = extractArchive(archiveArg, scratch.prefix(kParentsFolder), true);
        parentsConsole = capture.text();
    }
    if (splitParents != split ||
        (split == 0 && (parentsConsole != splitConsole || treeOf(parents) != treeOf(unpack)))) {
        return "arcsplit --parents " + std::to_string(splitParents) + " " +
               clipped(parentsConsole) + ", with the listed folders made " +
               std::to_string(split) + " " + clipped(splitConsole);
    }
    int outcome = -1;
    int merge = 0;
    std::string mergeConsole;
    const fs::path repacked = scratch.path() / "repacked.pac";
    if (split == 0) {
        {
            CaptureStdout capture;
            merge = buildArchive(unpackArg, "FileList.txt", repacked.string());
            mergeConsole = capture.text();
        }
        if (fs::exists(repacked)) repack = readFile(repacked);
        outcome = merge == 0 && fs::exists(repacked) && repack == archive ? 0 : 1;
    }
    if (verdict != outcome) {
        return "arclist says " + std::to_string(verdict) + ", the round trip gives " +
               std::to_string(outcome) + " (arcsplit " + std::to_string(split) + ", arcmerge " +
               std::to_string(merge) + "); listing " + clipped(listing) + "; arcsplit " +
               clipped(splitConsole) + "; arcmerge " + clipped(mergeConsole);
    }
    std::error_code ec;
    std::vector<std::string> expected{"archive.pac", kParentsFolder, kUnpackFolder};
    if (fs::exists(repacked, ec)) expected.push_back("repacked.pac");
    std::sort(expected.begin(), expected.end());
    return scratch.checkContents(expected);
}

}  // namespace

std::string checkVerdict(const uint8_t* data, std::size_t size) {
    const std::string archive(reinterpret_cast<const char*>(data), size);
    std::string repack;
    const std::string fault = judgeArchive(archive, repack);
    if (!fault.empty() || repack.empty() || repack == archive) return fault;
    // The repack is what arcmerge makes of these names and files: an archive
    // that mutated bytes seldom reach, where the verdict 0 is the rule.
    std::string again;
    const std::string repackFault = judgeArchive(repack, again);
    return repackFault.empty() ? std::string() : "the repack as an archive: " + repackFault;
}

Check checkFor(const std::string& harness) {
    if (harness == "archive") return checkArchiveInput;
    if (harness == "list") return checkListInput;
    if (harness == "roundtrip") return checkRoundTrip;
    if (harness == "verdict") return checkVerdict;
    return nullptr;
}

}  // namespace fuzzchecks
