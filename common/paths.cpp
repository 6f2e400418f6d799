#include "paths.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#ifdef _WIN32
#include "windows_api.h"
#endif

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
    // "\\server\share" and "C:\" anchor a path outside any folder; "C:" is a
    // root too, but one that starts in the drive's current folder.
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

// True when `root` is a drive alone ("C:"): such a path starts in the current
// folder of that drive, so ".." climbs from there as from a relative start.
bool isDriveRelative(const std::string& root) {
#ifdef _WIN32
    return root.size() == 2 && root[1] == ':';
#else
    (void)root;
    return false;
#endif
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

// True for the digit of a COM or LPT device: 0 to 9, or the superscripts
// 1, 2 and 3, as the ANSI code page has them (one byte) or in UTF-8 (two).
bool isPortDigit(const std::string& rest) {
    if (rest.size() == 1) {
        const char c = rest[0];
        return (c >= '0' && c <= '9') || c == '\xB9' || c == '\xB2' || c == '\xB3';
    }
    return rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3";
}

// CON, PRN, AUX, NUL, COM0-9, LPT0-9 (with superscript 1 to 3 too), CONIN$ and
// CONOUT$ name devices in every folder: data written there never lands in
// the output folder. Windows reads a component as a device after dropping
// trailing colons, dots and spaces, then whatever follows the first dot (an
// extension) or colon, then the spaces before it.
bool isDeviceName(const std::string& part) {
    std::string stem = part;
    while (!stem.empty() && (stem.back() == ':' || stem.back() == '.' || stem.back() == ' ')) {
        stem.pop_back();
    }
    stem = stem.substr(0, stem.find_first_of(".:"));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" ||
        stem == "CONOUT$") {
        return true;
    }
    return stem.size() > 3 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           isPortDigit(stem.substr(3));
}

// The full path that Windows itself makes of `path` (GetFullPathNameW, after
// the same conversion from the ANSI code page as CreateFileA makes): the
// current folder, of the drive the path names if it names one, put in front
// of a relative path, "." and ".." resolved, "/" turned into "\". Empty when
// it cannot be had.
std::wstring systemFullPath(const std::string& path) {
    const UINT codePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
    const int size = static_cast<int>(path.size());
    const int wideSize = MultiByteToWideChar(codePage, 0, path.data(), size, nullptr, 0);
    if (wideSize <= 0) return std::wstring();
    std::wstring wide(static_cast<std::size_t>(wideSize), L'\0');
    if (MultiByteToWideChar(codePage, 0, path.data(), size, &wide[0], wideSize) != wideSize) {
        return std::wstring();
    }
    // The needed size can grow between the two calls if the current folder
    // changes; a second round settles it.
    DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    for (int round = 0; round < 2 && needed != 0; ++round) {
        std::wstring full(needed, L'\0');
        const DWORD written = GetFullPathNameW(wide.c_str(), needed, &full[0], nullptr);
        if (written == 0) break;
        if (written < needed) {
            full.resize(written);
            return full;
        }
        needed = written;
    }
    return std::wstring();
}

// True when Windows resolves `path` to `folder` or to something below it,
// comparing the two full paths without regard to case and on a separator
// boundary. False when either cannot be resolved.
bool systemPathWithin(const std::string& folder, const std::string& path) {
    std::wstring base = systemFullPath(folder.empty() ? "." : folder);
    const std::wstring full = systemFullPath(path);
    while (!base.empty() && (base.back() == L'\\' || base.back() == L'/')) base.pop_back();
    if (base.empty() || full.size() < base.size()) return false;
    const int length = static_cast<int>(base.size());
    if (CompareStringOrdinal(full.data(), length, base.data(), length, TRUE) != CSTR_EQUAL) {
        return false;
    }
    return full.size() == base.size() || full[base.size()] == L'\\' || full[base.size()] == L'/';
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
            } else if (result.root.empty() || isDriveRelative(result.root)) {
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
    // A drive-qualified or UNC name anchors itself, whatever precedes it,
    // and a colon anywhere names a drive or a stream ("FileList.txt::$DATA"
    // is the list itself), never a plain file in the folder.
    if (rootLength(name) > 1 || name.find(':') != std::string::npos) return false;
    for (const std::string& part : normalise(name).parts) {
        if (isDeviceName(part)) return false;
    }
    // Windows has the last word on where the path leads: a drive-relative
    // folder argument ("C:", "C:pre") starts in that drive's current folder.
    if (!systemPathWithin(folderOf(folderArg), folderArg + name)) return false;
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

std::string openedPath(const std::string& folderArg, const std::string& name) {
#ifdef _WIN32
    return folderArg + name;
#else
    const std::string path = folderArg + name;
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
#endif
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

std::vector<NameComponent> walkedComponents(const std::string& name) {
    std::vector<NameComponent> components = nameComponents(name);
    const bool trailingSeparator = components.size() > 1 && components.back().key.empty();
    std::vector<NameComponent> resolved;
    resolved.reserve(components.size());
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

bool pathTooLong(const std::string& path) {
#ifdef _WIN32
    // The ANSI call refuses a path of MAX_PATH characters or more as it is
    // spelled, before "." and ".." are resolved; the resolved full path must
    // fit as well.
    if (path.size() >= MAX_PATH) return true;
    const std::wstring full = systemFullPath(path);
    return full.empty() || full.size() >= MAX_PATH;
#else
#ifdef PATH_MAX
    constexpr std::size_t kPathMax = PATH_MAX;
#else
    constexpr std::size_t kPathMax = 4096;
#endif
    return path.size() >= kPathMax;
#endif
}
