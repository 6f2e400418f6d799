#include "lister.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive_format.h"
#include "archive_reader.h"
#include "binfile.h"
#include "command_line.h"
#include "console.h"
#include "paths.h"
#include "system_file.h"

namespace {

// The folder argument that the listing imagines arcsplit and arcmerge to be
// given: a folder whose name no entry can spell (a NUL byte here, a "|" that
// Windows does not allow there), so that a name which climbs out of the folder
// and back in counts as outside, as it does for any folder it does not name.
std::string imaginedFolder() {
#ifdef _WIN32
    return "|\\";
#else
    return std::string("\0/", 2);
#endif
}

std::string entryLabel(uint32_t index, const std::string& name) {
    return "entry " + ToString(index) + " '" + shown(name) + "'";
}

// `value` right-aligned in a column of `width` characters.
void column(std::string& row, uint64_t value, std::size_t width) {
    char digits[20];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const std::size_t length = static_cast<std::size_t>(end - digits);
    row.resize(row.size() + std::max(width, length), ' ');
    std::copy(static_cast<const char*>(digits), end, &row[row.size() - length]);
}

constexpr std::size_t kColumn = 10;  // 4294967295 has ten digits

// Appends the entry's row to `out`.
void appendRow(std::string& out, uint32_t index, const FileDef& entry) {
    column(out, index, kColumn);
    for (uint32_t value :
         {entry.offset, entry.length, entry.opaque1, entry.opaque2, entry.opaque3}) {
        out += "  ";
        column(out, value, kColumn);
    }
    out += "  ";
    out += shown(entry.name);
    out += '\n';
}

std::string tableHeading() {
    std::string row;
    for (const char* title : {"index", "offset", "length", "opaque1", "opaque2", "opaque3"}) {
        if (!row.empty()) row += "  ";
        row.append(kColumn - std::string(title).size(), ' ');
        row += title;
    }
    return row + "  name\n";
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

// One line of the report: an error (arcsplit would not unpack something) or
// a note (the repack would differ), ordered by the entry it concerns.
struct Finding {
    uint64_t order;  // 0: the header; index + 1: an entry; after them: the whole
    bool error;
    std::string text;
    bool provisional = false;  // may change with entries further on
};

// An entry with data that arcsplit would write.
struct Written {
    uint32_t index;
    uint32_t offset;
    uint32_t length;
    std::string name;
};

// Where a name lands below the folder, as the system walks it: the folders it
// passes through and the file it names, or why no file can be written there.
struct Placement {
    std::string fault;
    std::string file;  // the file's path, components as the system compares them
    std::vector<std::pair<std::string, std::string>> folders;  // compared, shown
};

// The components that the tools walk for `name`: "." and ".." are resolved
// in the text of the name before the file system sees it (as arcsplit and
// arcmerge open it, and as Windows resolves any path), so "a/." is the file
// a, "a/b/.." too, and a name that resolves to nothing is the folder itself
// (".", kept as its last component); a trailing separator stays as an empty
// last component.
std::vector<NameComponent> walkedComponents(const std::string& name) {
    std::vector<NameComponent> components = nameComponents(name);
    const bool trailingSeparator = components.size() > 1 && components.back().key.empty();
    std::vector<NameComponent> resolved;
    for (NameComponent& component : components) {
        if (component.key.empty() || component.key == ".") continue;
        if (component.key == "..") {
            if (!resolved.empty()) resolved.pop_back();
            continue;
        }
        resolved.push_back(std::move(component));
    }
    if (trailingSeparator) {
        resolved.push_back(NameComponent());
    } else if (resolved.empty()) {
        resolved.push_back(NameComponent{".", "."});
    }
    return resolved;
}

Placement placeForWriting(const std::string& name) {
    Placement placement;
    std::vector<std::string> keys;
    std::vector<std::string> spelled;
    const std::vector<NameComponent> components = walkedComponents(name);
    for (std::size_t i = 0; i < components.size(); ++i) {
        const NameComponent& component = components[i];
        const bool special = component.key.empty() || component.key == "." || component.key == "..";
        if (!special) {
            placement.fault = componentFault(component.spelled);
            if (!placement.fault.empty()) return placement;
        }
        if (i + 1 == components.size()) {
            if (component.key.empty()) {
                placement.fault = "its name ends in a separator, which no file name can";
            } else if (special) {
                placement.fault = "its name names a folder, not a file";
            } else {
                keys.push_back(component.key);
                placement.file = joined(keys);
            }
            return placement;
        }
        if (component.key.empty() || component.key == ".") continue;
        if (component.key == "..") {
            if (keys.empty()) {
                placement.fault = "it lies outside the output folder";
                return placement;
            }
            keys.pop_back();
            spelled.pop_back();
            continue;
        }
        keys.push_back(component.key);
        spelled.push_back(component.spelled);
        placement.folders.emplace_back(joined(keys), joined(spelled));
    }
    return placement;
}

// What a name without data leads to when arcmerge opens it in the unpacked
// folder.
enum class Reading { outside, nothing, folder, file };

class Report {
public:
    Report(OpenedArchive& archive, const std::string& path) : archive_(archive), path_(path) {
        listKey_ = nameComponents(kFileListName).front().key;
    }

    int run();

private:
    void header();
    void entryWithData(uint32_t index, const FileDef& entry);
    void entryWithoutData(uint32_t index, const FileDef& entry);
    // Where arcmerge's open of `name` leads; `path` is set for a file.
    Reading resolveForReading(const std::string& name, std::string& path) const;
    void nameNotes(uint32_t index, const FileDef& entry, bool whole);
    void folderConflicts();
    void sharedFiles();
    bool sameData(const Written& one, const Written& other, bool& compared);

    void add(uint64_t order, bool error, std::string text) {
        findings_.push_back({order, error, std::move(text)});
    }
    void note(uint32_t index, const FileDef& entry, const std::string& text) {
        add(uint64_t{index} + 1, false, entryLabel(index, entry.name) + ": " + text);
        findings_.back().provisional = resolving_;
    }
    void error(uint32_t index, const FileDef& entry, const std::string& text) {
        add(uint64_t{index} + 1, true, entryLabel(index, entry.name) + ": " + text);
    }

    OpenedArchive& archive_;
    const std::string& path_;
    const std::string folder_ = imaginedFolder();
    std::string listKey_;
    std::vector<Finding> findings_;
    uint64_t running_ = 0;   // where the data of the last entry with data end
    uint64_t budget_ = 0;    // data bytes that comparing shared files may still read
    bool readFailed_ = false;
    std::unique_ptr<char[]> compareBuffer_;  // two chunks, for sameData
    bool resolving_ = false;   // notes made now depend on the entries after

    std::vector<Written> written_;
    std::unordered_map<std::string, std::vector<std::size_t>> files_;  // path: writers
    std::unordered_map<std::string, std::size_t> folderIndex_;
    // Every folder that some name needs, in the order they must be made.
    struct Folder {
        std::string key;
        std::string spelled;
        uint32_t needer;          // the first entry that needs it
        std::string neederLabel;
    };
    std::vector<Folder> folders_;
};

void Report::header() {
    const ArchiveHeader& header = archive_.header;
    const std::string magic(archive_.head.data(), 4);
    console() << "magic: " << shown(magic) << "\n"
              << "archiveSize: " << header.archiveSize << "\n"
              << "reserved: " << header.reserved << "\n"
              << "dataOffset: " << header.dataOffset << "\n"
              << "fileCount: " << header.fileCount << "\n"
              << "real length: " << archive_.length << "\n";
    if (magic != kMagic) {
        add(0, false, "the magic is '" + shown(magic) + "', where a repack writes 'PACK'");
    }
    if (header.archiveSize != archive_.length) {
        add(0, false, "archiveSize is " + ToString(header.archiveSize) + ", but the archive is " +
                          ToString(archive_.length) + " bytes long");
    }
    if (header.reserved != 0) {
        add(0, false, "reserved is " + ToString(header.reserved) + ", where a repack writes 0");
    }
}

void Report::nameNotes(uint32_t index, const FileDef& entry, bool whole) {
    if (!whole) {
        note(index, entry,
             entry.name == "DEFAULT" + ToString(index)
                 ? "it has no name of its own in the directory, so it is listed and repacked as " +
                       entry.name
                 : "the directory ends inside its numbers, which are read as 0");
    }
    if (entry.name.find('~') != std::string::npos) {
        note(index, entry, "its name holds '~', which the file list gives back as a space");
    }
    if (entry.name.find_first_of("\t\n\v\f\r") != std::string::npos) {
        note(index, entry,
             "its name holds whitespace other than a space, which the file list cannot carry");
    }
}

void Report::entryWithData(uint32_t index, const FileDef& entry) {
    // A repack lays the data back to back from dataOffset in directory order:
    // each entry's data must start where the previous entry's end.
    if (entry.offset != running_) {
        note(index, entry,
             "its data start at offset " + ToString(entry.offset) + ", not at " +
                 ToString(running_) + " where the data before it end" +
                 (entry.offset < running_ ? " (they overlap)" : " (a gap lies between)"));
    }
    running_ = uint64_t{entry.offset} + entry.length;

    const std::string refusal = entryRefusal(folder_, entry, archive_.length);
    if (!refusal.empty()) {
        error(index, entry, refusal);
        return;
    }
    const Placement placement = placeForWriting(entry.name);
    if (!placement.fault.empty()) {
        error(index, entry, placement.fault);
        return;
    }
    for (const auto& [key, spelled] : placement.folders) {
        if (folderIndex_.emplace(key, folders_.size()).second) {
            folders_.push_back({key, spelled, index, entryLabel(index, entry.name)});
        }
    }
    files_[placement.file].push_back(written_.size());
    written_.push_back({index, entry.offset, entry.length, entry.name});
}

Reading Report::resolveForReading(const std::string& name, std::string& path) const {
#ifndef _WIN32
    // Most names are one plain component: no walk needed.
    if (name.find('/') == std::string::npos && name != "." && name != "..") {
        if (!componentFault(name).empty()) return Reading::nothing;
        path = name;
        return folderIndex_.count(path) != 0 ? Reading::folder : Reading::file;
    }
#endif
    if (!staysInFolder(folder_, name)) return Reading::outside;
    // Walk the name through the unpacked folder as the system will.
    std::vector<std::string> keys;
    const std::vector<NameComponent> components = walkedComponents(name);
    for (std::size_t i = 0; i < components.size(); ++i) {
        const std::string& key = components[i].key;
        const bool last = i + 1 == components.size();
        if (key.empty() || key == ".") {
            if (last) return Reading::folder;  // the folder it stands in
            continue;
        }
        if (key == "..") {
            if (keys.empty()) return Reading::nothing;
            keys.pop_back();
            if (last) return Reading::folder;
            continue;
        }
        if (!componentFault(components[i].spelled).empty()) return Reading::nothing;
        keys.push_back(key);
        path = joined(keys);
        if (folderIndex_.count(path) != 0) {
            if (last) return Reading::folder;
            continue;
        }
        // A file or nothing where a folder would have to be: nothing opens.
        if (!last) return Reading::nothing;
    }
    return Reading::file;
}

void Report::entryWithoutData(uint32_t index, const FileDef& entry) {
    std::string path;
    switch (resolveForReading(entry.name, path)) {
        case Reading::outside:
            note(index, entry, "arcmerge will refuse to read it: it lies outside the input folder");
            return;
        case Reading::nothing:
            return;
        case Reading::folder:
            note(index, entry, "it has no data and names a folder, which arcmerge cannot read");
            return;
        case Reading::file:
            break;
    }
    if (path == listKey_) {
        note(index, entry, "it has no data and names the file list, which a repack takes as its data");
        return;
    }
    const auto file = files_.find(path);
    if (file != files_.end()) {
        const Written& writer = written_[file->second.back()];
        note(index, entry,
             "it has no data, but " + entryLabel(writer.index, writer.name) +
                 " writes its file, whose data a repack gives it");
    }
}

void Report::folderConflicts() {
    for (const Folder& folder : folders_) {
        if (folder.key == listKey_) {
            add(uint64_t{folder.needer} + 1, true,
                folder.neederLabel + ": it needs a folder '" + shown(folder.spelled) +
                    "' where the file list goes, so the list cannot be written");
        }
        const auto file = files_.find(folder.key);
        if (file == files_.end()) continue;
        for (std::size_t writer : file->second) {
            const Written& w = written_[writer];
            add(uint64_t{w.index} + 1, true,
                entryLabel(w.index, w.name) + ": its file is the folder '" +
                    shown(folder.spelled) + "' that " + folder.neederLabel + " needs");
        }
    }
}

// Compares the data of two entries byte for byte, within what the budget
// allows; `compared` is false when the budget ran out first.
bool Report::sameData(const Written& one, const Written& other, bool& compared) {
    compared = true;
    if (one.length != other.length) return false;
    if (one.offset == other.offset) return true;
    if (budget_ < 2 * uint64_t{one.length}) {
        compared = false;
        return false;
    }
    budget_ -= 2 * uint64_t{one.length};
    constexpr uint32_t kChunk = 1u << 16;
    if (!compareBuffer_) compareBuffer_.reset(new char[2 * kChunk]);
    char* const a = compareBuffer_.get();
    char* const b = a + kChunk;
    for (uint32_t done = 0; done < one.length;) {
        const uint32_t count = std::min(kChunk, one.length - done);
        const uint64_t gotA = archive_.file.readAt(uint64_t{one.offset} + done, a, count);
        const int errorA = archive_.file.error();
        const uint64_t gotB = archive_.file.readAt(uint64_t{other.offset} + done, b, count);
        if (gotA != count || gotB != count) {
            reportShortRead(path_, gotA != count ? gotA : gotB, count,
                            gotA != count ? errorA : archive_.file.error());
            readFailed_ = true;
            return true;
        }
        if (!std::equal(a, a + count, b)) return false;
        done += count;
    }
    return true;
}

void Report::sharedFiles() {
    // Each shared file ends with its last writer's data, which a repack then
    // gives every entry that names it.
    budget_ = 2 * uint64_t{archive_.length};
    std::vector<std::pair<std::size_t, std::size_t>> pairs;  // writer, last writer
    for (const auto& [path, writers] : files_) {
        if (writers.size() < 2 || folderIndex_.count(path) != 0) continue;
        for (std::size_t i = 0; i + 1 < writers.size(); ++i) {
            pairs.emplace_back(writers[i], writers.back());
        }
    }
    std::sort(pairs.begin(), pairs.end());
    for (const auto& [one, last] : pairs) {
        const Written& w = written_[one];
        const Written& final = written_[last];
        bool compared = true;
        if (sameData(w, final, compared) || readFailed_) continue;
        add(uint64_t{w.index} + 1, false,
            entryLabel(w.index, w.name) + ": " + entryLabel(final.index, final.name) +
                " writes the same file later with " +
                (compared ? std::string("other data") : std::string("data not compared here")) +
                ", which a repack gives to both");
    }
}

int Report::run() {
    header();
    std::string rows = tableHeading();
    DirectoryCursor directory = archive_.directory();
    FileDef entry;
    running_ = archive_.header.dataOffset;
    uint32_t lastWriter = 0;  // the last entry with data
    for (uint32_t index = 0; index < archive_.header.fileCount; ++index) {
        const bool whole = directory.next(index, entry);
        appendRow(rows, index, entry);
        if (rows.size() >= (1u << 16)) {
            console().write(rows.data(), static_cast<std::streamsize>(rows.size()));
            rows.clear();
        }
        nameNotes(index, entry, whole);
        if (hasData(entry)) {
            entryWithData(index, entry);
            lastWriter = index;
        } else {
            if (entry.offset != 0 || entry.length != 0) {
                note(index, entry,
                     "it has no data, but its offset is " + ToString(entry.offset) +
                         " and its length " + ToString(entry.length) +
                         ", where a repack writes 0 and 0");
            }
            // What the entry's name leads to once every file is written:
            // final for entries after the last one with data, made again
            // below for those before it.
            resolving_ = true;
            entryWithoutData(index, entry);
            resolving_ = false;
        }
    }
    console().write(rows.data(), static_cast<std::streamsize>(rows.size()));

    // What follows the last entry must be the four zero bytes of the end
    // marker, right before dataOffset.
    const std::size_t left = directory.remaining();
    const char* marker = archive_.head.data() + archive_.header.dataOffset - left;
    if (left < kEndMarkerSize) {
        add(0, false, "the directory leaves no room for the four-byte end marker before dataOffset");
    } else if (std::string(marker, 4) != std::string(4, '\0')) {
        add(0, false, "the end marker is not four zero bytes");
    }
    if (left > kEndMarkerSize) {
        add(0, false, ToString(left - kEndMarkerSize) +
                          " bytes lie between the end marker and dataOffset");
    }
    if (running_ < archive_.length) {
        add(UINT64_MAX, false,
            ToString(archive_.length - running_) +
                " bytes at the end of the archive belong to no entry's data");
    }

    folderConflicts();
    sharedFiles();
    if (!written_.empty()) {
        findings_.erase(std::remove_if(findings_.begin(), findings_.end(),
                                       [&](const Finding& f) {
                                           return f.provisional && f.order <= lastWriter;
                                       }),
                        findings_.end());
        DirectoryCursor again = archive_.directory();
        for (uint32_t index = 0; index < lastWriter; ++index) {
            again.next(index, entry);
            if (!hasData(entry)) entryWithoutData(index, entry);
        }
    }

    for (const Folder& folder : folders_) {
        console() << "FOLDER: " << shown(folder.spelled) << "\n";
    }
    std::stable_sort(findings_.begin(), findings_.end(),
                     [](const Finding& a, const Finding& b) { return a.order < b.order; });
    bool anyError = readFailed_;
    for (const Finding& finding : findings_) {
        console() << (finding.error ? "ERROR: " : "NOTE: ") << finding.text << "\n";
        anyError = anyError || finding.error;
    }
    if (anyError) {
        console() << "Verdict: arcsplit would not unpack every entry\n";
        return -1;
    }
    if (!findings_.empty()) {
        console() << "Verdict: every entry unpacks, but a repack would not give this archive "
                     "back byte for byte\n";
        return 1;
    }
    console() << "Verdict: unpacking and repacking give this archive back byte for byte\n";
    return 0;
}

}  // namespace

int listArchive(const std::string& archivePath) {
    OpenedArchive archive;
    if (!openArchive(archivePath, archive)) {
        return -1;
    }
    Report report(archive, archivePath);
    return report.run();
}

int arclistMain(int argc, const char* const argv[]) {
    const std::vector<Operand> operands = {{"<.pac file>", "the archive to list"}};
    if (answersHelpOrVersion(argc, argv, "arclist", operands)) {
        return 0;
    }
    if (!hasArgumentCount(argc, argv, operands)) {
        return -1;
    }
    return listArchive(argv[1]);
}
