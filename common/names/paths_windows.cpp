// The name model on Windows: "\" and "/" separate, a name is read in the
// ANSI code page, and names are compared as the file system compares them,
// in upper case, once Windows has trimmed them.
#include "paths.h"
#include "paths_platform.h"
#include "windows_api.h"
#include "windows_text.h"

namespace {

bool isSeparatorByte(char c) { return c == '/' || c == '\\'; }

bool endsInDotOrSpace(const std::wstring& text) {
    return !text.empty() && (text.back() == L'.' || text.back() == L' ');
}

std::wstring upperCase(std::wstring text) {
    if (!text.empty()) CharUpperBuffW(&text[0], static_cast<DWORD>(text.size()));
    return text;
}

// True for the digit of a COM or LPT device: 0 to 9, or the superscripts
// 1, 2 and 3.
bool isPortDigit(const std::wstring& rest) {
    if (rest.size() != 1) return false;
    const wchar_t c = rest[0];
    return (c >= L'0' && c <= L'9') || c == 0x00B9 || c == 0x00B2 || c == 0x00B3;
}

// CON, PRN, AUX, NUL, COM0-9, LPT0-9 (with superscript 1 to 3 too), CONIN$ and
// CONOUT$ name devices in every folder: data written there never lands in
// the output folder. Windows reads a component as a device after dropping
// trailing colons, dots and spaces, then whatever follows the first dot (an
// extension) or colon, then the spaces before it.
bool isDeviceName(const std::wstring& part) {
    std::wstring stem = part;
    while (!stem.empty() && (stem.back() == L':' || stem.back() == L'.' || stem.back() == L' ')) {
        stem.pop_back();
    }
    stem = stem.substr(0, stem.find_first_of(L".:"));
    while (!stem.empty() && stem.back() == L' ') stem.pop_back();
    for (wchar_t& c : stem) {
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    if (stem == L"CON" || stem == L"PRN" || stem == L"AUX" || stem == L"NUL" ||
        stem == L"CONIN$" || stem == L"CONOUT$") {
        return true;
    }
    return stem.size() > 3 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) &&
           isPortDigit(stem.substr(3));
}

// True when Windows resolves `path` to `folder` or to something below it,
// comparing the two full paths without regard to case and on a separator
// boundary. False when either cannot be resolved.
bool systemPathWithin(const std::string& folder, const std::string& path) {
    std::wstring base = fullPath(wideText(folder.empty() ? "." : folder));
    const std::wstring full = fullPath(wideText(path));
    while (!base.empty() && (base.back() == L'\\' || base.back() == L'/')) base.pop_back();
    if (base.empty() || full.size() < base.size()) return false;
    const int length = static_cast<int>(base.size());
    if (CompareStringOrdinal(full.data(), length, base.data(), length, TRUE) != CSTR_EQUAL) {
        return false;
    }
    return full.size() == base.size() || full[base.size()] == L'\\' || full[base.size()] == L'/';
}

}  // namespace

namespace platform {

bool systemName(const std::string& name, std::string& text) {
    std::wstring wide;
    if (!wideFromCodePage(name, wide)) return false;
    text = utf8Text(wide);
    return true;
}

bool resolvesInText() { return false; }

bool isSeparator(char c) { return isSeparatorByte(c); }

// The folder argument is UTF-8 text: a "\" in it is always a separator.
char joiningSeparator(const std::string& folderArg) {
    const std::size_t last = folderArg.find_last_of("/\\");
    return last == std::string::npos ? '\\' : folderArg[last];
}

std::size_t rootLength(const std::string& path) {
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
    return !path.empty() && isSeparator(path[0]) ? 1 : 0;
}

bool isDriveRelative(const std::string& root) { return root.size() == 2 && root[1] == ':'; }

std::size_t driveOnlyLength(const std::string& folderArg) {
    return folderArg.size() >= 2 && folderArg[1] == ':' ? 2 : 0;  // "C:out"
}

// Windows drops trailing dots and spaces from a name ("FileList.txt." opens
// FileList.txt). A component of dots and spaces alone is taken as "..", the
// reading that refuses the most.
std::string containedComponent(std::string part) {
    if (part.empty() || part == ".") return part;
    if (part.find_first_not_of(". ") == std::string::npos) return "..";
    while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
    return part;
}

std::string comparedComponent(const std::string& part) {
    return utf8Text(upperCase(wideText(part)));
}

bool systemKeepsInFolder(const std::string& folder, const std::string& name,
                         const std::string& path) {
    // A drive-qualified or UNC name anchors itself, whatever precedes it,
    // and a colon anywhere names a drive or a stream ("FileList.txt::$DATA"
    // is the list itself), never a plain file in the folder.
    if (rootLength(name) > 1 || name.find(':') != std::string::npos) return false;
    std::size_t i = 0;
    while (i <= name.size()) {
        std::size_t j = i;
        while (j < name.size() && !isSeparator(name[j])) ++j;
        if (isDeviceName(wideText(name.substr(i, j - i)))) return false;
        i = j + 1;
    }
    // Windows has the last word on where the path leads: a drive-relative
    // folder argument ("C:", "C:pre") starts in that drive's current folder.
    return systemPathWithin(folder, path);
}

}  // namespace platform

std::vector<NameComponent> nameComponents(const std::string& name) {
    std::vector<NameComponent> components;
    std::size_t i = 0;
    while (i <= name.size()) {
        // A separator byte inside a double-byte character is not one.
        std::size_t j = i;
        while (j < name.size() && !isSeparatorByte(name[j])) j += codePageCharLength(name, j);
        if (j > name.size()) j = name.size();
        const bool last = j == name.size();
        NameComponent component;
        component.spelled = name.substr(i, j - i);
        std::wstring wide;
        if (component.spelled == "." || component.spelled == "..") {
            component.key = component.spelled;
        } else if (!wideFromCodePage(component.spelled, wide)) {
            component.key = component.spelled;  // componentFault() tells why
            component.makeable = false;
        } else {
            if (last) {
                while (endsInDotOrSpace(wide)) wide.pop_back();
            } else {
                // The name no folder can have keeps its spelling as its key.
                std::wstring trimmed = wide;
                if (!trimmed.empty() && trimmed.back() == L'.') trimmed.pop_back();
                component.makeable = !endsInDotOrSpace(trimmed);
                if (component.makeable) wide = trimmed;
            }
            component.key = utf8Text(upperCase(wide));
        }
        components.push_back(std::move(component));
        i = j + 1;
    }
    return components;
}

std::string componentFault(const std::string& spelled) {
    std::wstring wide;
    if (!wideFromCodePage(spelled, wide)) return kUnnameable;
    // Windows counts a name in UTF-16 units, not in the code page's bytes.
    if (wide.size() > kLongestComponent) return "a component of its name is longer than 255 bytes";
    for (wchar_t c : wide) {
        if (c < 32 || std::wstring(L"<>:\"|?*").find(c) != std::wstring::npos) {
            return "its name holds a character that Windows does not allow in a name";
        }
    }
    return std::string();
}

bool isPlainName(const std::string&) { return false; }

bool readsAsSpelled(const std::string&) { return false; }

std::string unspellableFolder() { return "|\\"; }
