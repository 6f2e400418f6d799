#include "lister.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "archive_layout.h"
#include "file_list.h"
#include "archive_reader.h"
#include "command_line.h"
#include "console.h"
#include "entry_rules.h"
#include "folder_making.h"
#include "path_text.h"
#include "paths.h"
#include "system_file.h"

namespace {

std::string number(uint64_t value) {
    char digits[20];
    char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return std::string(static_cast<const char*>(digits), static_cast<const char*>(end));
}

std::string entryLabel(uint32_t index, const std::string& name) {
    return "entry " + number(index) + " '" + shown(name) + "'";
}

// "1 note", "2 notes".
std::string counted(uint64_t count, const char* one, const char* many) {
    return number(count) + " " + (count == 1 ? one : many);
}

// `value` right-aligned in a column of `width` characters.
void column(std::string& row, uint64_t value, std::size_t width) {
    const std::string digits = number(value);
    if (digits.size() < width) row.append(width - digits.size(), ' ');
    row += digits;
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

constexpr uint32_t kNone = UINT32_MAX;

// The unpacked folder as the listing imagines it: every folder that some
// entry needs and every file that some entry writes, as a tree of
// components. Each component is stored once, found by its parent and its
// text, so a name of n components costs O(n) to place or to look up. The
// texts lie back to back in one string and the nodes are found through an
// open-addressing table of their ids: some 60 bytes a node beside its text.
class NameTree {
public:
    static constexpr uint32_t kRoot = kNone;  // the unpack folder itself

    struct Node {
        uint32_t parent;
        std::size_t keyAt;      // the text as the system compares it
        std::size_t spelledAt;  // as first spelled
        uint16_t keyLength;
        uint16_t spelledLength;
        bool hasSubfolder = false;
        uint32_t needer = kNone;  // the first entry that needs it as a folder
        uint32_t writers = 0;     // entries with data that write it as a file
        uint32_t lastWriter = kNone;
        uint32_t lastOffset = 0;
        uint32_t lastLength = 0;
        bool folder() const { return needer != kNone; }
    };

    // The child of `parent` named `component`, or kNone. The components
    // placed are never longer than 255 bytes (on Windows 255 UTF-16 units, at
    // most 765 bytes as a key).
    uint32_t find(uint32_t parent, const NameComponent& component) const {
        if (component.key.size() > UINT16_MAX) return kNone;
        return slots_.empty() ? kNone : slots_[slotOf(parent, component.key)];
    }
    // The child of `parent` named `component`, made when it is not there yet.
    uint32_t add(uint32_t parent, const NameComponent& component) {
        if (2 * (nodes_.size() + 1) > slots_.size()) grow();
        uint32_t& slot = slots_[slotOf(parent, component.key)];
        if (slot == kNone) {
            slot = static_cast<uint32_t>(nodes_.size());
            Node node{};
            node.parent = parent;
            node.keyAt = texts_.size();
            node.keyLength = static_cast<uint16_t>(component.key.size());
            texts_ += component.key;
            node.spelledAt = node.keyAt;
            node.spelledLength = node.keyLength;
            if (component.spelled != component.key) {
                node.spelledAt = texts_.size();
                node.spelledLength = static_cast<uint16_t>(component.spelled.size());
                texts_ += component.spelled;
            }
            node.needer = kNone;
            node.lastWriter = kNone;
            nodes_.push_back(node);
        }
        return slot;
    }
    Node& operator[](uint32_t id) { return nodes_[id]; }
    const Node& operator[](uint32_t id) const { return nodes_[id]; }
    std::size_t size() const { return nodes_.size(); }
    std::string_view key(uint32_t id) const {
        return std::string_view(texts_).substr(nodes_[id].keyAt, nodes_[id].keyLength);
    }

    // The path of node `id` below the folder, as spelled.
    std::string path(uint32_t id) const {
        std::vector<uint32_t> chain;
        for (uint32_t at = id; at != kRoot; at = nodes_[at].parent) chain.push_back(at);
        std::string out;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            if (!out.empty()) out += '/';
            out.append(texts_, nodes_[*it].spelledAt, nodes_[*it].spelledLength);
        }
        return out;
    }

private:
    static std::size_t hashOf(uint32_t parent, std::string_view key) {
        return std::hash<std::string_view>()(key) * 31 + parent;
    }
    // The slot that holds the node `key` below `parent`, or the empty slot
    // where it would go.
    std::size_t slotOf(uint32_t parent, std::string_view key) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hashOf(parent, key) & mask;; i = (i + 1) & mask) {
            const uint32_t id = slots_[i];
            if (id == kNone) return i;
            const Node& node = nodes_[id];
            if (node.parent == parent &&
                std::string_view(texts_).substr(node.keyAt, node.keyLength) == key) {
                return i;
            }
        }
    }
    void grow() {
        std::vector<uint32_t> old(slots_.empty() ? 1024 : 2 * slots_.size(), kNone);
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (uint32_t id = 0; id < nodes_.size(); ++id) {
            std::size_t i = hashOf(nodes_[id].parent, key(id)) & mask;
            while (slots_[i] != kNone) i = (i + 1) & mask;
            slots_[i] = id;
        }
    }

    std::string texts_;
    std::deque<Node> nodes_;
    std::vector<uint32_t> slots_;  // node ids, kNone where empty
};

// What a name without data leads to when arcmerge opens it in the unpacked
// folder; `refused`: arcmerge does not read it (readRefusal()).
enum class Reading { refused, nothing, folder, file, list };

class Report {
public:
    // `path` names the archive in the console's bytes.
    Report(OpenedArchive& archive, const std::string& path, const std::string& folderArg)
        : archive_(archive), path_(path), folderArg_(folderArg) {
        listKey_ = nameComponents(kFileListName).front().key;
    }

    int run();

private:
    void headerBlock();
    std::size_t placeEntries();
    void findings(std::size_t left);
    int verdict();
    void header();
    void directoryEnd(std::size_t left);
    void placeEntry(uint32_t index, const FileDef& entry);
    void printFolders();
    void printRows();
    void entryFindings(uint32_t index, const FileDef& entry, bool whole);
    void entryWithData(uint32_t index, const FileDef& entry);
    uint32_t walkPlaced(uint32_t index, const FileDef& entry, const Placement& placement);
    void fileFindings(uint32_t index, const FileDef& entry, uint32_t id);
    void entryWithoutData(uint32_t index, const FileDef& entry);
    void pastTheEnd(uint32_t first);
    // Where arcmerge's open of `name` leads; `node` is set for a file or a
    // folder that the unpack makes.
    Reading resolveForReading(const std::string& name, uint32_t& node) const;
    bool sameData(uint32_t offset, uint32_t length, const NameTree::Node& last, bool& compared);

    void line(bool error, const std::string& text) {
        console() << (error ? "ERROR: " : "NOTE: ") << text << "\n";
        ++(error ? errors_ : notes_);
    }
    void note(uint32_t index, const FileDef& entry, const std::string& text) {
        line(false, entryLabel(index, entry.name) + ": " + text);
    }
    void error(uint32_t index, const FileDef& entry, const std::string& text) {
        line(true, entryLabel(index, entry.name) + ": " + text);
    }

    OpenedArchive& archive_;
    const std::string path_;
    const std::string& folderArg_;
    const std::string folder_ = unspellableFolder();
    std::string listKey_;
    NameTree tree_;
    uint32_t pastEnd_ = kNone;   // the first entry past the directory's bytes
    uint64_t running_ = 0;       // where the data of the last entry with data end
    uint64_t budget_ = 0;        // data bytes that comparing shared files may still read
    std::unique_ptr<char[]> compareBuffer_;  // two chunks, for sameData
    uint64_t withData_ = 0;
    uint64_t dataBytes_ = 0;
    uint64_t folders_ = 0;
    uint64_t errors_ = 0;
    uint64_t notes_ = 0;
};

void Report::header() {
    const ArchiveHeader& header = archive_.header;
    const std::string magic(archive_.head.data(), 4);
    if (magic != kMagic) {
        line(false, "the magic is '" + shown(magic) + "', where a repack writes 'PACK'");
    }
    if (header.archiveSize != archive_.length) {
        line(false, "archiveSize is " + number(header.archiveSize) + ", but the archive is " +
                        number(archive_.length) + " bytes long");
    }
    if (header.reserved != 0) {
        line(false, "reserved is " + number(header.reserved) + ", where a repack writes 0");
    }
}

// What follows the last entry must be the four zero bytes of the end marker,
// right before dataOffset.
void Report::directoryEnd(std::size_t left) {
    const char* marker = archive_.head.data() + archive_.header.dataOffset - left;
    if (left < kEndMarkerSize) {
        line(false, "the directory leaves no room for the four-byte end marker before dataOffset");
    } else if (std::string(marker, 4) != std::string(4, '\0')) {
        line(false, "the end marker is not four zero bytes");
    }
    if (left > kEndMarkerSize) {
        line(false, number(left - kEndMarkerSize) +
                        " bytes lie between the end marker and dataOffset");
    }
}

// Adds the folders and the file of an entry with data that arcsplit would
// write to the tree.
void Report::placeEntry(uint32_t index, const FileDef& entry) {
    if (!entryRefusal(folder_, entry, archive_.length).empty()) return;
    const Placement placement =
        placeForWriting(openedPath(folderArg_, entry.name), entry.name);
    if (!placement.fault.empty()) return;
    uint32_t parent = NameTree::kRoot;
    const std::size_t count = placement.components.size();
    for (std::size_t i = 0; i + 1 < count; ++i) {
        const uint32_t id = tree_.add(parent, placement.components[i]);
        NameTree::Node& node = tree_[id];
        if (!node.folder()) {
            node.needer = index;
            ++folders_;
        }
        if (parent != NameTree::kRoot) tree_[parent].hasSubfolder = true;
        parent = id;
    }
    NameTree::Node& file = tree_[tree_.add(parent, placement.components.back())];
    ++file.writers;
    file.lastWriter = index;
    file.lastOffset = entry.offset;
    file.lastLength = entry.length;
}

// The deepest folders needed, in the order they are first needed: making
// each with its parents makes them all.
void Report::printFolders() {
    for (uint32_t id = 0; id < tree_.size(); ++id) {
        const NameTree::Node& node = tree_[id];
        if (node.folder() && !node.hasSubfolder) {
            console() << "FOLDER: " << shown(tree_.path(id)) << "\n";
        }
    }
}

void Report::printRows() {
    std::string rows = tableHeading();
    DirectoryCursor directory = archive_.directory();
    FileDef entry;
    const uint32_t count = archive_.header.fileCount;
    const uint32_t end = pastEnd_ == kNone ? count : pastEnd_ + 1;
    for (uint32_t index = 0; index < end; ++index) {
        directory.next(index, entry);
        appendRow(rows, index, entry);
        if (rows.size() >= (1u << 16)) {
            console().write(rows.data(), static_cast<std::streamsize>(rows.size()));
            rows.clear();
        }
    }
    if (end < count) {
        rows += "  entries " + number(end) + " to " + number(count - 1) +
                " likewise: past the directory's end, each named DEFAULT<index>, every number 0\n";
    }
    console().write(rows.data(), static_cast<std::streamsize>(rows.size()));
}

void Report::entryFindings(uint32_t index, const FileDef& entry, bool whole) {
    if (!whole) {
        note(index, entry,
             entry.name == "DEFAULT" + number(index)
                 ? "it has no name of its own in the directory, so it is listed and repacked as " +
                       entry.name
                 : "the directory ends inside its numbers, which are read as 0");
    }
    if (listChangesName(entry.name)) {
        note(index, entry, "its name holds '~', which the file list gives back as a space");
    }
    if (listCannotCarry(entry.name)) {
        note(index, entry,
             "its name holds whitespace other than a space, which the file list cannot carry");
    }
    if (hasData(entry)) {
        entryWithData(index, entry);
        return;
    }
    if (entry.length == 0 && entry.offset != 0) {
        note(index, entry,
             "an empty file: repacked as an entry without data, offset 0, where this one has "
             "offset " + number(entry.offset));
    } else if (entry.offset != 0 || entry.length != 0) {
        note(index, entry,
             "it has no data, but its offset is " + number(entry.offset) + " and its length " +
                 number(entry.length) + ", where a repack writes 0 and 0");
    }
    entryWithoutData(index, entry);
}

void Report::entryWithData(uint32_t index, const FileDef& entry) {
    ++withData_;
    dataBytes_ += entry.length;
    // A repack lays the data back to back from dataOffset in directory order:
    // each entry's data must start where the previous entry's end.
    if (entry.offset != running_) {
        note(index, entry,
             "its data start at offset " + number(entry.offset) + ", not at " +
                 number(running_) + " where the data before it end" +
                 (entry.offset < running_ ? " (they overlap)" : " (a gap lies between)"));
    }
    running_ = uint64_t{entry.offset} + entry.length;

    const std::string refusal = entryRefusal(folder_, entry, archive_.length);
    if (!refusal.empty()) {
        error(index, entry, refusal);
        return;
    }
    const Placement placement =
        placeForWriting(openedPath(folderArg_, entry.name), entry.name);
    if (!placement.fault.empty()) {
        error(index, entry,
              placement.fault + (placement.folder.empty() ? "" : "'" + shown(placement.folder) + "'") +
                  placement.rest);
        return;
    }
    fileFindings(index, entry, walkPlaced(index, entry, placement));
}

// Walks a placed name again (every node is there since the tree was made):
// a folder it needs where the file list goes is an error. Returns the node
// of its file.
uint32_t Report::walkPlaced(uint32_t index, const FileDef& entry, const Placement& placement) {
    uint32_t id = NameTree::kRoot;
    for (const NameComponent& component : placement.components) {
        id = tree_.find(id, component);
        const NameTree::Node& node = tree_[id];
        if (node.needer == index && node.parent == NameTree::kRoot && tree_.key(id) == listKey_ &&
            &component != &placement.components.back()) {
            error(index, entry,
                  "it needs a folder '" + shown(component.spelled) +
                      "' where the file list goes, so the list cannot be written");
        }
    }
    return id;
}

// What the entry's file, node `id`, holds once the unpack is done.
void Report::fileFindings(uint32_t index, const FileDef& entry, uint32_t id) {
    const NameTree::Node& file = tree_[id];
    if (file.folder()) {
        error(index, entry,
              "its file is the folder '" + shown(tree_.path(id)) + "' that entry " +
                  number(file.needer) + " needs");
        return;
    }
    // A shared file ends with its last writer's data, which a repack then
    // gives every entry that names it.
    if (file.lastWriter != index) {
        bool compared = true;
        if (!sameData(entry.offset, entry.length, file, compared) && budget_ != UINT64_MAX) {
            note(index, entry,
                 "entry " + number(file.lastWriter) + " writes the same file later with " +
                     (compared ? "other data" : "data not compared here") +
                     ", which a repack gives to both");
        }
    }
}

Reading Report::resolveForReading(const std::string& name, uint32_t& node) const {
    if (readRefusal(folder_, name) != nullptr) return Reading::refused;
    // Most names are one plain component: no walk needed.
    if (isPlainName(name)) {
        if (!componentFault(name).empty() || pathTooLong(folderArg_ + name)) {
            return Reading::nothing;
        }
        node = tree_.find(NameTree::kRoot, NameComponent{name, name, true});
        if (node == kNone && name == listKey_) return Reading::list;
        return node != kNone && tree_[node].folder() ? Reading::folder : Reading::file;
    }
    // A path the system will not open for its length is a missing file.
    if (pathTooLong(openedPath(folderArg_, name))) return Reading::nothing;
    // Walk the name through the unpacked folder as the system will.
    const std::vector<NameComponent> components = walkedComponents(name);
    node = NameTree::kRoot;
    for (std::size_t i = 0; i < components.size(); ++i) {
        const NameComponent& component = components[i];
        const bool last = i + 1 == components.size();
        if (component.key.empty() || component.key == ".") {
            return Reading::folder;  // the folder it stands in
        }
        if (!componentFault(component.spelled).empty()) return Reading::nothing;
        const uint32_t child = tree_.find(node, component);
        if (child != kNone && tree_[child].folder()) {
            node = child;
            if (last) return Reading::folder;
            continue;
        }
        // A file or nothing where a folder would have to be: nothing opens.
        if (!last) return Reading::nothing;
        if (child == kNone && node == NameTree::kRoot && component.key == listKey_) {
            return Reading::list;
        }
        node = child;
    }
    return Reading::file;
}

void Report::entryWithoutData(uint32_t index, const FileDef& entry) {
    uint32_t node = kNone;
    switch (resolveForReading(entry.name, node)) {
        case Reading::refused:
            note(index, entry,
                 std::string("arcmerge will refuse to read it: ") + readRefusal(folder_, entry.name));
            return;
        case Reading::nothing:
            return;
        case Reading::folder:
            note(index, entry, "it has no data and names a folder, which arcmerge cannot read");
            return;
        case Reading::list:
            note(index, entry,
                 "it has no data and names the file list, which a repack takes as its data");
            return;
        case Reading::file:
            break;
    }
    if (node == kNone) return;  // nothing is written there
    note(index, entry,
         "it has no data, but entry " + number(tree_[node].lastWriter) +
             " writes its file, whose data a repack gives it");
}

// Entries from `first` on lie past the directory's bytes: each is named
// DEFAULT<index> and has no data. One line says so for all of them; each
// still gets what its name leads to.
void Report::pastTheEnd(uint32_t first) {
    const uint32_t count = archive_.header.fileCount;
    FileDef entry;
    if (count - first == 1) {
        entry.name = "DEFAULT" + number(first);
        entryFindings(first, entry, false);
        return;
    }
    line(false, "entries " + number(first) + " to " + number(count - 1) +
                    " lie past the directory's end: none has a name of its own, so each is "
                    "listed and repacked as DEFAULT<index>");
    for (uint32_t index = first; index < count; ++index) {
        entry.name = "DEFAULT" + number(index);
        entryWithoutData(index, entry);
    }
}

// Compares the data of an entry with those of the last writer of its file,
// byte for byte, within what the budget allows; `compared` is false when the
// budget ran out first. A failed read is reported, and the budget is then
// set to UINT64_MAX so that nothing more is compared or noted.
bool Report::sameData(uint32_t offset, uint32_t length, const NameTree::Node& last,
                      bool& compared) {
    compared = true;
    if (length != last.lastLength) return false;
    if (offset == last.lastOffset || budget_ == UINT64_MAX) return true;
    if (budget_ < 2 * uint64_t{length}) {
        compared = false;
        return false;
    }
    budget_ -= 2 * uint64_t{length};
    constexpr uint32_t kChunk = 1u << 16;
    if (!compareBuffer_) compareBuffer_.reset(new char[2 * kChunk]);
    char* const a = compareBuffer_.get();
    char* const b = a + kChunk;
    for (uint32_t done = 0; done < length;) {
        const uint32_t count = std::min(kChunk, length - done);
        const uint64_t gotA = archive_.file.readAt(uint64_t{offset} + done, a, count);
        const int errorA = archive_.file.error();
        const uint64_t gotB = archive_.file.readAt(uint64_t{last.lastOffset} + done, b, count);
        if (gotA != count || gotB != count) {
            report(shortRead(path_, gotA != count ? gotA : gotB, count,
                             gotA != count ? errorA : archive_.file.error()));
            ++errors_;
            budget_ = UINT64_MAX;
            return true;
        }
        if (!std::equal(a, a + count, b)) return false;
        done += count;
    }
    return true;
}

void Report::headerBlock() {
    const ArchiveHeader& header = archive_.header;
    console() << "magic: " << shown(std::string(archive_.head.data(), 4)) << "\n"
              << "archiveSize: " << header.archiveSize << "\n"
              << "reserved: " << header.reserved << "\n"
              << "dataOffset: " << header.dataOffset << "\n"
              << "fileCount: " << header.fileCount << "\n"
              << "real length: " << archive_.length << "\n";
}

// The folders and files that the unpack makes, from every entry with data;
// returns the directory bytes left after the last entry.
std::size_t Report::placeEntries() {
    DirectoryCursor directory = archive_.directory();
    FileDef entry;
    for (uint32_t index = 0; index < archive_.header.fileCount; ++index) {
        if (directory.remaining() == 0) {
            pastEnd_ = index;  // the rest have no data
            break;
        }
        directory.next(index, entry);
        if (hasData(entry)) placeEntry(index, entry);
    }
    return directory.remaining();
}

// Each finding as soon as it is final: the header's, then each entry's in
// directory order, then what concerns the whole data area.
void Report::findings(std::size_t left) {
    header();
    directoryEnd(left);
    running_ = archive_.header.dataOffset;
    budget_ = 2 * uint64_t{archive_.length};
    DirectoryCursor directory = archive_.directory();
    FileDef entry;
    const uint32_t listed = pastEnd_ == kNone ? archive_.header.fileCount : pastEnd_;
    for (uint32_t index = 0; index < listed; ++index) {
        const bool whole = directory.next(index, entry);
        entryFindings(index, entry, whole);
    }
    if (pastEnd_ != kNone) pastTheEnd(pastEnd_);
    // arcsplit makes the list by its name in the open folder, but arcmerge
    // opens it by its whole path, which the system refuses past its limit.
    if (pathTooLong(folderArg_ + kFileListName)) {
        line(false, "the file list's path '" + shownPath(folderArg_, kFileListName) +
                        "' is longer than the system allows: arcmerge cannot open it");
    }
    if (running_ < archive_.length) {
        line(false, number(archive_.length - running_) +
                        " bytes at the end of the archive belong to no entry's data");
    }
}

// The totals line and the verdict; returns the exit status.
int Report::verdict() {
    const uint64_t entries = archive_.header.fileCount;
    console() << "Totals: " << counted(entries, "entry", "entries") << ", " << number(withData_)
              << " with data (" << counted(dataBytes_, "byte", "bytes") << "), "
              << number(entries - withData_) << " without data, "
              << counted(folders_, "folder", "folders") << " needed, "
              << counted(errors_, "error", "errors") << ", " << counted(notes_, "note", "notes")
              << "\n";
    if (errors_ != 0) {
        console() << "Verdict: arcsplit would fail on this archive, as the errors above say\n";
        return -1;
    }
    if (notes_ != 0) {
        console() << "Verdict: every entry unpacks, but a repack would not give this archive "
                     "back byte for byte\n";
        return 1;
    }
    console() << "Verdict: unpacking and repacking give this archive back byte for byte\n";
    return 0;
}

// The listing: the header block, the folders to make, the rows, the
// findings, then the totals and the verdict.
int Report::run() {
    headerBlock();
    const std::size_t left = placeEntries();
    printFolders();
    printRows();
    findings(left);
    return verdict();
}

}  // namespace

int listArchive(const std::string& archivePath, const std::string& folderArg) {
    OpenedArchive archive;
    if (!reportOpening(archivePath, openArchive(archivePath, archive))) {
        return -1;
    }
    Report report(archive, displayedPath(archivePath), folderArg);
    return report.run();
}

int arclistMain(int argc, const char* const argv[]) {
    const std::vector<Operand> operands = {
        {"<.pac file>", "the archive to list"},
        {"[<output folder>]",
         "the folder argument arcsplit will be given (default out/): paths are judged with it"}};
    if (answersHelpOrVersion(argc, argv, "arclist", operands)) {
        return 0;
    }
    if (argc != 2 && !hasArgumentCount(argc, argv, operands)) {
        return -1;
    }
    return listArchive(argv[1], argc == 3 ? folderArgument(argv[2]) : kAssumedFolder);
}
