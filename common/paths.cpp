#include "paths.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace {

#ifdef _WIN32
bool isSeparator(char c) { return c == '/' || c == '\\'; }
#else
bool isSeparator(char c) { return c == '/'; }
#endif

// A path reduced to its root ("/" or, on Windows, a drive or UNC prefix) and
// its components with "." dropped and ".." applied.
struct LexicalPath {
    std::string root;
    std::vector<std::string> parts;

    bool operator==(const LexicalPath& other) const {
        return root == other.root && parts == other.parts;
    }
};

std::size_t rootLength(const std::string& path) {
#ifdef _WIN32
    // "\\server\share", "C:" and "C:\" all anchor a path outside any folder.
    if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
        std::size_t i = 2;
        for (int field = 0; field < 2 && i < path.size(); ++field) {
            while (i < path.size() && !isSeparator(path[i])) ++i;
            if (field == 0 && i < path.size()) ++i;
        }
        return i;
    }
    if (path.size() >= 2 && path[1] == ':') {
        return isSeparator(path.size() > 2 ? path[2] : '\0') ? 3 : 2;
    }
#endif
    return !path.empty() && isSeparator(path[0]) ? 1 : 0;
}

#ifdef _WIN32
// Windows drops trailing dots and spaces from a name ("FileList.txt." opens
// FileList.txt). A component of dots and spaces alone is taken as "..", the
// reading that refuses the most.
std::string platformComponent(std::string part) {
    if (part.empty() || part == ".") return part;
    if (part.find_first_not_of(". ") == std::string::npos) return "..";
    while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
    return part;
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9, with any extension, name devices in
// every folder: data written there never lands in the output folder.
bool isDeviceName(const std::string& part) {
    std::string stem = part.substr(0, part.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           stem[3] >= '1' && stem[3] <= '9';
}
#else
std::string platformComponent(std::string part) { return part; }
#endif

LexicalPath normalise(const std::string& path) {
    LexicalPath result;
    const std::size_t rootEnd = rootLength(path);
    result.root = path.substr(0, rootEnd);
    for (char& c : result.root) {
        if (isSeparator(c)) c = '/';
    }
    std::size_t i = rootEnd;
    while (i <= path.size()) {
        std::size_t j = i;
        while (j < path.size() && !isSeparator(path[j])) ++j;
        const std::string part = platformComponent(path.substr(i, j - i));
        if (part.empty() || part == ".") {
            // nothing to add
        } else if (part == "..") {
            if (!result.parts.empty() && result.parts.back() != "..") {
                result.parts.pop_back();
            } else if (result.root.empty()) {
                result.parts.push_back(part);  // climbs above a relative start
            }                                  // ".." at a root stays at the root
        } else {
            result.parts.push_back(part);
        }
        i = j + 1;
    }
    return result;
}

std::string folderOf(const std::string& folderArg) {
    std::size_t cut = folderArg.size();
    while (cut > 0 && !isSeparator(folderArg[cut - 1])) --cut;
#ifdef _WIN32
    if (cut == 0 && folderArg.size() >= 2 && folderArg[1] == ':') cut = 2;  // "C:out"
#endif
    return folderArg.substr(0, cut);
}

}  // namespace

bool staysInFolder(const std::string& folderArg, const std::string& name) {
#ifdef _WIN32
    // A drive-qualified or UNC name anchors itself, whatever precedes it.
    if (rootLength(name) > 1) return false;
    for (const std::string& part : normalise(name).parts) {
        if (isDeviceName(part)) return false;
    }
#endif
    const LexicalPath base = normalise(folderOf(folderArg));
    const LexicalPath full = normalise(folderArg + name);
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
#ifdef _WIN32
    // Windows file names are case-insensitive: "filelist.txt" is the list too.
    auto fold = [](std::string text) {
        for (char& c : text) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return text;
    };
    return normalise(fold(folderArg + name)) == normalise(fold(folderArg + other));
#else
    return normalise(folderArg + name) == normalise(folderArg + other);
#endif
}

bool fileIsMissing(const std::string& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // A name the system cannot even hold (too long, or invalid characters on
    // Windows) names no file either; anything else, such as a folder that
    // cannot be searched, leaves the question open and does not count.
    return status.type() == std::filesystem::file_type::not_found ||
           ec == std::errc::filename_too_long || ec == std::errc::invalid_argument;
}

bool isFolder(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

std::vector<NameComponent> nameComponents(const std::string& name) {
    std::vector<NameComponent> components;
    std::size_t i = 0;
    while (i <= name.size()) {
        std::size_t j = i;
        while (j < name.size() && !isSeparator(name[j])) ++j;
        NameComponent component;
        component.spelled = name.substr(i, j - i);
        component.key = platformComponent(component.spelled);
#ifdef _WIN32
        for (char& c : component.key) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
#endif
        components.push_back(std::move(component));
        i = j + 1;
    }
    return components;
}

std::string componentFault(const std::string& spelled) {
    if (spelled.size() > 255) {
        return "a component of its name is longer than 255 bytes";
    }
#ifdef _WIN32
    for (char c : spelled) {
        if ((c >= 0 && c < 32) || std::string("<>:\"|?*").find(c) != std::string::npos) {
            return "its name holds a character that Windows does not allow in a name";
        }
    }
#endif
    return std::string();
}
