#include "replacement.h"

#include <chrono>
#include <cstdint>
#include <random>

#include "replacement_platform.h"

using namespace replacement_platform;

namespace {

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
    if (path.empty()) return false;  // names no file: no new one beside it either
    if (!pathStatus(path, hadFile_, previous_, error_)) return false;
    // A device or a pipe is written as it stands; a folder fails here.
    if (hadFile_ && previous_.kind != FileKind::regular) return openInPlace(path);
    target_ = followLinks(path);
    for (int attempt = 0; attempt < 100 && temporary_.empty(); ++attempt) {
        const std::string name = newFileName(target_, tool_, randomNumber());
        // An interruption finds the new file named for removal as soon as it
        // exists.
        SignalsHeld held;
        if (file_.create(name)) {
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
    if (hadFile_) keepMode(file_, previous_);
    if (!file_.status(written_)) {
        error_ = file_.error();
        abandon();
        return false;
    }
    return true;
}

bool FileReplacement::commit() {
    if (inPlace_) {
        const bool closed = file_.close();
        if (!closed) error_ = file_.error();
        return closed;
    }
    if (temporary_.empty()) return false;
    SignalsHeld held;
    bool done = false;
    if (hadFile_ && previous_.links > 1) {
        // Every other name of the old file sees the new bytes: they are
        // copied over the old ones, which are cut to the new length.
        FileStatus fresh;
        SystemFile old;
        FileStatus oldStatus;
        if (file_.status(fresh) && old.openForWriting(target_) && old.status(oldStatus)) {
            ByteCopier copier;
            const CopyResult copied = copier.copy(file_, 0, old, 0, fresh.size);
            done = copied.ok() && old.truncate(oldStatus, fresh.size) && old.close();
            if (!done) error_ = copied.error != 0 ? copied.error : old.error();
        } else {
            error_ = old.error() != 0 ? old.error() : file_.error();
        }
        if (done) abandon();
        return done;
    }
    if (!file_.close()) {
        error_ = file_.error();
    } else if (moveOver(temporary_, target_, error_)) {
        clearPending();
        temporary_.clear();
        done = true;
    }
    if (!done) abandon();
    return done;
}

void FileReplacement::abandon() {
    if (temporary_.empty()) {
        file_.close();
        return;
    }
    file_.close();
    removeFile(temporary_);
    clearPending();
    temporary_.clear();
}
