#include "replacement.h"

#include <chrono>
#include <cstdint>
#include <random>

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
std::string newFileName(const std::string& target, const char* tool, uint64_t random) {
    static const char kLetters[] =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const std::size_t slash = target.find_last_of(kFolderSeparators);
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string base = target.substr(folder.size());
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
    return folder + base + suffix;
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

// Holds the interruptions for its lifetime (see holdInterruptions()).
class SignalsHeld {
public:
    SignalsHeld() { holdInterruptions(); }
    ~SignalsHeld() { releaseInterruptions(); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
};

}  // namespace

FileReplacement::~FileReplacement() { abandon(); }

bool FileReplacement::openInPlace(const std::string& path) {
    inPlace_ = true;
    if (file_.openForWriting(path) && file_.status(written_)) return true;
    error_ = file_.error();
    file_.close();
    return false;
}

bool FileReplacement::open(const std::string& path) {
    abandon();
    hadFile_ = false;
    inPlace_ = false;
    error_ = 0;
    kept_.clear();
    if (path.empty()) return false;  // names no file: no new one beside it either
    if (!pathStatus(path, hadFile_, previous_, error_)) return false;
    // A device or a pipe is written as it stands; a folder fails here.
    if (hadFile_ && previous_.kind != FileKind::regular) return openInPlace(path);
    target_ = followLinks(path);
    if (hadFile_) {
        // The path that the links lead to must name the very file that the
        // path reaches: a link to a removed file (/proc/self/fd/N) leads to
        // a name that no longer exists, or is another file's.
        bool there = false;
        FileStatus reached;
        int error = 0;
        if (!pathStatus(target_, there, reached, error) || !there ||
            reached.identity != previous_.identity) {
            return openInPlace(path);
        }
        // A file is replaced only where it may be written.
        SystemFile old;
        if (!old.openExisting(target_)) {
            error_ = old.error();
            return false;
        }
    }
    for (int attempt = 0; attempt < 100 && temporary_.empty(); ++attempt) {
        const std::string name = newFileName(target_, tool_, randomNumber());
        // An interruption finds the new file named for removal as soon as it
        // exists.
        SignalsHeld held;
        // A new file that replaces one is private until it is complete; one
        // that replaces nothing is made as any new file is.
        if (file_.create(name, hadFile_ ? kPrivateMode : kNewFileMode)) {
            temporary_ = name;
            setPending(name);
        } else if (!alreadyExists(file_.error())) {
            break;
        }
    }
    if (temporary_.empty()) {
        error_ = file_.error();
        // No new file may be made in this folder: the old file is written in
        // place, as far as it may be written at all.
        return mayNotCreateHere(error_) && openInPlace(path);
    }
    if (!file_.status(written_)) {
        error_ = file_.error();
        abandon();
        return false;
    }
    return true;
}

bool FileReplacement::commit(uint64_t length) {
    if (inPlace_) {
        const bool done = file_.truncate(written_, length) && file_.close();
        if (!done) error_ = file_.error();
        file_.close();
        return done;
    }
    if (temporary_.empty()) return false;
    SignalsHeld held;
    // The new file is exactly `length` bytes: nothing beyond stays (the
    // bytes of an input that was cut back, room taken ahead).
    if (!file_.truncate(written_, length)) {
        error_ = file_.error();
        abandon();
        return false;
    }
    if (!hadFile_) {
        if (rename()) return true;
        abandon();
        return false;
    }
    // Every other name of the old file must see the new bytes, and an owner
    // or group that this process may not give a new file stays only with
    // the old one: then the bytes are copied over it.
    bool over = previous_.links > 1 || !file_.setOwner(previous_);
    if (!over) {
        file_.copyAttributes(target_);
        if (!file_.setMode(previous_.mode)) {
            error_ = file_.error();
            abandon();
            return false;
        }
        if (rename()) return true;
        // A rename that the system refuses where a write is allowed (a
        // sticky folder, a file mounted on its path, another file system).
        over = renameRefused(error_);
    }
    if (over) return copyOver(length);
    abandon();
    return false;
}

bool FileReplacement::rename() {
    if (!file_.close()) {
        error_ = file_.error();
        return false;
    }
    if (!moveOver(temporary_, target_, error_)) return false;
    clearPending();
    temporary_.clear();
    return true;
}

bool FileReplacement::copyOver(uint64_t length) {
    const auto giveUp = [this](const SystemFile& failed) {
        // Nothing of the old file has changed yet.
        error_ = failed.error();
        abandon();
        return false;
    };
    // The new bytes reach the disk before the old ones start to go (synced
    // through a handle open for writing, which Windows requires), and the
    // old file holds room for all of them before its first byte is written.
    if ((!file_.isOpen() && !file_.openExisting(temporary_)) || !file_.sync()) {
        return giveUp(file_);
    }
    SystemFile fresh;
    if (!fresh.openForReading(temporary_)) return giveUp(fresh);
    SystemFile old;
    FileStatus oldStatus;
    if (!old.openExisting(target_) || !old.status(oldStatus) ||
        old.reserve(0, length) == Reservation::failed) {
        return giveUp(old);
    }
    ByteCopier copier;
    const CopyResult copied = copier.copy(fresh, 0, old, 0, length);
    if (copied.ok() && old.truncate(oldStatus, length) && old.sync() && old.close()) {
        fresh.close();
        abandon();
        return true;
    }
    // The old file is partly overwritten: the whole new one stays beside it.
    error_ = copied.error != 0 ? copied.error : old.error();
    file_.close();
    kept_ = temporary_;
    clearPending();
    temporary_.clear();
    return false;
}

void FileReplacement::abandon() {
    file_.close();
    if (temporary_.empty()) return;
    removeFile(temporary_);
    clearPending();
    temporary_.clear();
}
