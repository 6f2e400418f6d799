#include "name_folding.h"

#include <algorithm>

#include "paths.h"

namespace {

// The bytes [start, end) of `text`: a name's last component.
struct Component {
    const std::string& text;
    std::size_t start;
    std::size_t end;
};

// True when `byte` may stand for another in a name as some file system
// compares names: a byte beyond ASCII or a "~".
bool mayBeRead(unsigned char byte) { return byte >= 0x80 || byte == '~'; }

// The end of `component` once its trailing dots and spaces are left out.
std::size_t foldedEnd(const Component& component) {
    std::size_t end = component.end;
    while (end > component.start &&
           (component.text[end - 1] == '.' || component.text[end - 1] == ' ')) {
        --end;
    }
    return end;
}

char foldedCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The last component of `name`: the text after the last separator (either
// kind: a part of a component only adds checks), or, where that is no name
// of its own ("", "." or ".."), the last component once the dots are walked,
// kept in `walked`.
Component lastComponent(const std::string& name, std::string& walked) {
    const std::size_t start = name.find_last_of("/\\") + 1;
    const std::size_t length = name.size() - start;
    if (length == 0 || (length <= 2 && name.compare(start, length, "..", length) == 0)) {
        const std::vector<NameComponent> components = walkedComponents(name);
        if (!components.empty()) walked = components.back().spelled;
        return {walked, 0, walked.size()};
    }
    return {name, start, name.size()};
}

}  // namespace

bool maySpellTheList(const std::string& name) {
    std::string walked;
    const Component last = lastComponent(name, walked);
    for (std::size_t i = last.start; i < last.end; ++i) {
        if (mayBeRead(static_cast<unsigned char>(last.text[i]))) return true;
    }
    static constexpr char kFolded[] = "filelist.txt";
    const std::size_t end = foldedEnd(last);
    if (end - last.start != sizeof kFolded - 1) return false;
    for (std::size_t i = 0; i < sizeof kFolded - 1; ++i) {
        if (foldedCase(last.text[last.start + i]) != kFolded[i]) return false;
    }
    return true;
}

RecentNames::RecentNames(std::size_t kept)
    : counts_(kBuckets, 0), kept_(std::min<std::size_t>(kept, UINT16_MAX), kNone) {}

bool RecentNames::mayReach(const std::string& name) const {
    return live_ > 0 && reaches(keyOf(name));
}

bool RecentNames::add(const std::string& name) {
    const uint32_t key = keyOf(name);
    const bool reached = reaches(key);
    if (kept_.empty()) return reached;
    uint32_t& slot = kept_[next_];
    next_ = (next_ + 1) % kept_.size();
    forget(slot);
    slot = key;
    ++live_;
    if (key == kAny) {
        ++any_;
    } else {
        ++counts_[key];
    }
    return reached;
}

void RecentNames::forget(uint32_t key) {
    if (key == kNone) return;
    --live_;
    if (key == kAny) {
        --any_;
    } else {
        --counts_[key];
    }
}

uint32_t RecentNames::keyOf(const std::string& name) {
    std::string walked;
    const Component last = lastComponent(name, walked);
    const std::size_t end = foldedEnd(last);
    uint32_t hash = 2166136261u;  // FNV-1a
    for (std::size_t i = last.start; i < last.end; ++i) {
        if (mayBeRead(static_cast<unsigned char>(last.text[i]))) return kAny;
        if (i < end)
            hash = (hash ^ static_cast<unsigned char>(foldedCase(last.text[i]))) * 16777619u;
    }
    return hash % kBuckets;
}
