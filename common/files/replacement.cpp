#include "replacement.h"

#include <chrono>
#include <cstdint>
#include <random>

#include "byte_copier.h"
#include "interruptions.h"
#include "replacement_platform.h"

using namespace replacement_platform;

namespace {

// Permission bits for the new file: private while it replaces a file (the
// old one's are given at the end), as any new file otherwise (the umask
// applies).
constexpr uint32_t kPrivateMode = 0600;
constexpr uint32_t kNewFileMode = 0666;

// The new file's name: the old one's, the tool's and six random letters or
// digits, within the 255 bytes a name may have.
std::string newFileName(const std::string& name, const char* tool, uint64_t random) {
    static const char kLetters[] =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string base = name;
    std::string suffix = std::string(".") + tool + "-";
    for (int i = 0; i < 6; ++i) {
        suffix += kLetters[random % 62];
        random /= 62;
    }
    if (base.size() + suffix.size() > 255) {
        // Cut at the start of a UTF-8 character, so that the name stays text.
        std::size_t cut = 255 - suffix.size();
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
        base.resize(cut);
    }
    return base + suffix;
}

uint64_t randomNumber() {
    static uint64_t state = [] {
        uint64_t seed = static_cast<uint64_t>(
            std::chrono::high_resolution_clock::now().time_since_epoch().count());
        try {
            std::random_device device;
            seed ^= (uint64_t{device()} << 32) ^ device();
        } catch (...) {
            // The clock alone: names are also made unique by the exclusive create.
        }
        return seed;
    }();
    // splitmix64
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

FileReplacement::~FileReplacement() { abandon(); }

bool FileReplacement::openInPlace(SystemFile& file) {
    inPlace_ = true;
    file_ = std::move(file);
    if (file_.status(written_)) return true;
    file_.close();
    return false;
}

bool FileReplacement::open(const std::string& path) {
    abandon();
    old_.close();
    hadFile_ = false;
    inPlace_ = false;
    previous_ = FileStatus{};
    kept_.clear();
    if (path.empty()) return false;  // names no file: no new one beside it either
    // What the path reaches as the system follows its links, as `>` would
    // write it.
    SystemFile reached;
    if (link_ == LinkAtPath::followed) {
        if (reached.openExisting(path)) {
            if (!reached.status(previous_)) return false;
            hadFile_ = true;
            // A device or a pipe is written as it stands.
            if (previous_.kind != FileKind::regular) return openInPlace(reached);
        } else if (!reached.absent()) {
            return false;  // may not be written, a folder, a file in the way...
        }
    }
    if (!openOld(link_ == LinkAtPath::followed ? followLinks(path) : path, reached)) return false;
    if (inPlace_) return true;
    if (hadFile_ && previous_.kind != FileKind::regular) return openInPlace(old_);
    if (folder_.appendOnly()) {
        // Nothing could be removed or renamed here: the old file, or a new
        // one at its name, is written in place.
        if (hadFile_) return openInPlace(old_);
        SystemFile made;
        return made.createIn(folder_, name_, kNewFileMode) && openInPlace(made);
    }
    if (createNew()) return true;
    // No new file may be made in this folder: the old file is written in
    // place, as far as it may be written at all.
    return hadFile_ && mayNotCreateHere(file_.error()) && openInPlace(old_);
}

// Opens the folder of `target` (the path with its links followed, or not)
// and the old file by its name there, the name itself not followed. A path
// that reached a file (`reached`, open) must name it there: one that reaches
// a file by another way (/proc/self/fd/N of a removed file) is written in
// place. False when the run must not go on.
bool FileReplacement::openOld(const std::string& target, SystemFile& reached) {
    const std::size_t cut = target.find_last_of(kFolderSeparators);
    const std::string folderPath = cut == std::string::npos ? "" : target.substr(0, cut + 1);
    name_ = target.substr(folderPath.size());
    if (name_.empty() || !folder_.open(folderPath)) return hadFile_ && openInPlace(reached);
    if (old_.openExistingIn(folder_, name_)) {
        FileStatus found;
        if (!old_.status(found)) return false;
        if (hadFile_ && found.identity != previous_.identity) return openInPlace(reached);
        hadFile_ = true;
        previous_ = found;
        return true;
    }
    // A link at the name is replaced where the run makes the file as an
    // entry; where the links were followed, one was put there meanwhile.
    if (old_.linkAtName() && link_ == LinkAtPath::replaced) return true;
    if (!old_.absent()) return false;
    return !hadFile_ || openInPlace(reached);
}

// Makes the new file beside the old one, private when it replaces a file.
bool FileReplacement::createNew() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = newFileName(name_, tool_, randomNumber());
        // A signal that ends the run finds the new file named for removal as
        // soon as it exists.
        const interruptions::Held held;
        if (file_.createIn(folder_, name, hadFile_ ? kPrivateMode : kNewFileMode)) {
            newName_ = name;
            setPending(folder_, name);
            if (file_.status(written_)) return true;
            abandon();
            return false;
        }
        if (!alreadyExists(file_.error())) return false;
    }
    return false;
}

bool FileReplacement::commit(uint64_t length) {
    if (inPlace_) {
        const bool done = file_.truncate(written_, length) && file_.close();
        file_.close();
        return done;
    }
    if (newName_.empty()) return false;
    const interruptions::Held held;
    // The new file is exactly `length` bytes: nothing beyond stays (the
    // bytes of an input that was cut back, room taken ahead).
    if (!file_.truncate(written_, length)) {
        abandon();
        return false;
    }
    int error = 0;
    if (!hadFile_) {
        if (moveIntoPlace(error)) return true;
        abandon();
        return false;
    }
    // Every other name of the old file must see the new bytes, and an owner
    // or group that this process may not give a new file stays only with
    // the old one: then the bytes are copied over it.
    bool over = previous_.links > 1 || !file_.setOwner(previous_, old_);
    if (!over) {
        file_.copyAttributes(old_);
        if (!file_.setMode(previous_.mode) || !stillThere()) {
            abandon();
            return false;
        }
        // Nothing of the old file is needed but its name where the system
        // replaces no file that is open.
        if (kOpenFileBlocksRename) old_.close();
        if (moveIntoPlace(error)) {
            old_.close();
            return true;
        }
        // A rename that the system refuses where a write is allowed (a
        // sticky folder, a file mounted on its path, another file system):
        // the new file, private again, is copied over the old one.
        over = renameRefused(error) && spare_.setMode(kPrivateMode);
    }
    if (over) return copyOver(length);
    abandon();
    return false;
}

// True when the old file's name still holds the old file.
bool FileReplacement::stillThere() {
    bool exists = false;
    FileStatus now;
    int error = 0;
    return folder_.entryStatus(name_, exists, now, error) && exists &&
           now.identity == previous_.identity;
}

// Renames the new file to the old one's name. It is closed first, so that a
// failure that only the close reports (a deferred write) stops it; a second
// handle (spare_) keeps it open for a copy over the old one. False with the
// system's code in `error`.
bool FileReplacement::moveIntoPlace(int& error) {
    if (!file_.duplicate(spare_) || !file_.close()) return false;
    if (!folder_.rename(newName_, name_, error)) return false;
    clearPending();
    newName_.clear();
    spare_.close();
    return true;
}

bool FileReplacement::copyOver(uint64_t length) {
    SystemFile& fresh = spare_.isOpen() ? spare_ : file_;
    // The old file as it was opened; where it was closed for a rename that
    // was then refused, it is opened again by its name, and what that open
    // reached must be the file checked.
    FileStatus reopened;
    if (!old_.isOpen() && (!old_.openExistingIn(folder_, name_) || !old_.status(reopened) ||
                           reopened.identity != previous_.identity)) {
        abandon();
        return false;
    }
    // The new bytes reach the disk before the old ones start to go, and the
    // old file holds room for all of them before its first byte is written.
    if (!fresh.sync() || old_.reserve(0, length) == Reservation::failed) {
        abandon();  // nothing of the old file has changed yet
        return false;
    }
    ByteCopier copier;
    const CopyResult copied = copier.copy(fresh, 0, old_, 0, length);
    const bool done = copied.ok() && old_.truncate(previous_, length) && old_.sync() && old_.close();
    fresh.close();
    int error = 0;
    if (done && folder_.remove(newName_, error)) {
        clearPending();
        newName_.clear();
        return true;
    }
    // The old file is partly overwritten, or the new one could not be
    // removed: the whole new one stays beside it, and is named.
    old_.close();
    file_.close();
    spare_.close();
    kept_ = folder_.path() + newName_;
    const interruptions::Held held;
    clearPending();
    newName_.clear();
    return false;
}

void FileReplacement::abandon() {
    file_.close();
    spare_.close();
    if (newName_.empty()) return;
    const interruptions::Held held;
    int error = 0;
    folder_.remove(newName_, error);
    clearPending();
    newName_.clear();
}
