#include "paths.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "paths_platform.h"

char joiningSeparator(const std::string& folderArg) {
    return platform::joiningSeparator(folderArg);
}

std::string folderPrefix(const std::string& folderArg) {
    if (folderArg.empty() || platform::isSeparator(folderArg.back()) ||
        platform::driveOnlyLength(folderArg) == folderArg.size()) {
        return folderArg;
    }
    return folderArg + platform::joiningSeparator(folderArg);
}

std::size_t folderLength(const std::string& path) {
    std::size_t cut = path.size();
    while (cut > 0 && !platform::isSeparator(path[cut - 1])) --cut;
    if (cut == 0) cut = platform::driveOnlyLength(path);
    return cut;
}

std::string folderOf(const std::string& path) { return path.substr(0, folderLength(path)); }

namespace {

// A path reduced to its root ("/" or, on Windows, a drive or UNC prefix) and
// its components with "." dropped and ".." applied.
struct LexicalPath {
    std::string root;
    std::vector<std::string> parts;

    bool operator==(const LexicalPath& other) const {
        return root == other.root && parts == other.parts;
    }
};

LexicalPath normalise(const std::string& path) {
    LexicalPath result;
    const std::size_t rootEnd = platform::rootLength(path);
    result.root = path.substr(0, rootEnd);
    for (char& c : result.root) {
        if (platform::isSeparator(c)) c = '/';
    }
    std::size_t i = rootEnd;
    while (i <= path.size()) {
        std::size_t j = i;
        while (j < path.size() && !platform::isSeparator(path[j])) ++j;
        const std::string part = platform::containedComponent(path.substr(i, j - i));
        if (part.empty() || part == ".") {
            // nothing to add
        } else if (part == "..") {
            if (!result.parts.empty() && result.parts.back() != "..") {
                result.parts.pop_back();
            } else if (result.root.empty() || platform::isDriveRelative(result.root)) {
                result.parts.push_back(part);  // climbs above a relative start
            }                                  // ".." at a root stays at the root
        } else {
            result.parts.push_back(part);
        }
        i = j + 1;
    }
    return result;
}

// The system text of `folderArg` followed by `name`; false when the name
// cannot be named.
bool joined(const std::string& folderArg, const std::string& name, std::string& path) {
    std::string text;
    if (!platform::systemName(name, text)) return false;
    path = folderArg + text;
    return true;
}

LexicalPath compared(LexicalPath path) {
    for (std::string& part : path.parts) part = platform::comparedComponent(part);
    return path;
}

}  // namespace

bool nameable(const std::string& name) {
    if (readsAsSpelled(name)) return true;  // its bytes are its system text
    std::string text;
    return platform::systemName(name, text);
}

std::string systemText(const std::string& name) {
    std::string text;
    return platform::systemName(name, text) ? text : std::string();
}

bool staysInFolder(const std::string& folderArg, const std::string& name) {
    // Joined to the folder argument, such a name only adds components.
    if (readsAsSpelled(name)) return true;
    std::string path;
    if (!joined(folderArg, name, path)) return false;
    if (!platform::systemKeepsInFolder(folderOf(folderArg), path.substr(folderArg.size()), path)) {
        return false;
    }
    const LexicalPath base = normalise(folderOf(folderArg));
    const LexicalPath full = normalise(path);
    if (full.root != base.root || full.parts.size() < base.parts.size()) {
        return false;
    }
    for (std::size_t i = 0; i < base.parts.size(); ++i) {
        if (full.parts[i] != base.parts[i]) return false;
    }
    // A relative base cannot be left by climbing: "../x" from "" is outside.
    return full.parts.size() == base.parts.size() || full.parts[base.parts.size()] != "..";
}

bool sameLexicalPath(const std::string& folderArg, const std::string& name,
                     const std::string& other) {
    if (readsAsSpelled(name) && readsAsSpelled(other)) return name == other;
    std::string path;
    std::string otherPath;
    if (!joined(folderArg, name, path) || !joined(folderArg, other, otherPath)) return false;
    return compared(normalise(path)) == compared(normalise(otherPath));
}

std::vector<NameComponent> walkedComponents(const std::string& name) {
    std::vector<NameComponent> components = nameComponents(name);
    const bool trailingSeparator = components.size() > 1 && components.back().key.empty();
    std::vector<NameComponent> resolved;
    resolved.reserve(components.size());
    for (NameComponent& component : components) {
        // "." and ".." as spelled: a component that only becomes one once
        // Windows has trimmed it ("...") is a name of its own.
        if (component.spelled == "..") {
            if (!resolved.empty()) resolved.pop_back();
            continue;
        }
        if (component.key.empty() || component.spelled == ".") continue;
        resolved.push_back(std::move(component));
    }
    if (trailingSeparator) {
        resolved.push_back(NameComponent());
    } else if (resolved.empty()) {
        resolved.push_back(NameComponent{".", ".", true});
    }
    return resolved;
}

std::string openedPath(const std::string& folderArg, const std::string& name) {
    if (readsAsSpelled(name)) return folderArg + name;
    std::string path;
    if (!joined(folderArg, name, path)) return std::string();
    if (!platform::resolvesInText()) return path;
    const std::string base = folderOf(folderArg);
    const std::string rest = path.substr(base.size());
    if (rest.find('.') == std::string::npos && rest.find("//") == std::string::npos) {
        return path;  // nothing to resolve
    }
    // The part below the folder, resolved: what follows the folder's own
    // components in the resolved whole.
    const LexicalPath folder = normalise(base);
    const LexicalPath whole = normalise(path);
    if (whole.root != folder.root || whole.parts.size() < folder.parts.size() ||
        !std::equal(folder.parts.begin(), folder.parts.end(), whole.parts.begin())) {
        return path;  // outside the folder: refused before anything opens it
    }
    std::string opened = base;
    for (std::size_t k = folder.parts.size(); k < whole.parts.size(); ++k) {
        if (k != folder.parts.size()) opened += '/';
        opened += whole.parts[k];
    }
    if (whole.parts.size() == folder.parts.size()) return opened + ".";
    if (rest.back() == '/') opened += '/';
    return opened;
}
