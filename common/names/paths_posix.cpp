// The name model on POSIX systems: "/" separates, a name is its bytes, and
// the file system compares names byte for byte.
#include "paths.h"
#include "paths_platform.h"

namespace platform {

bool systemName(const std::string& name, std::string& text) {
    text = name;
    return true;
}

bool resolvesInText() { return true; }

bool isSeparator(char c) { return c == '/'; }

char joiningSeparator(const std::string&) { return '/'; }

std::size_t rootLength(const std::string& path) { return !path.empty() && path[0] == '/' ? 1 : 0; }

bool isDriveRelative(const std::string&) { return false; }

std::size_t driveOnlyLength(const std::string&) { return 0; }

std::string containedComponent(std::string part) { return part; }

std::string comparedComponent(const std::string& part) { return part; }

bool systemKeepsInFolder(const std::string&, const std::string&, const std::string&) {
    return true;
}

}  // namespace platform

std::vector<NameComponent> nameComponents(const std::string& name) {
    std::vector<NameComponent> components;
    std::size_t i = 0;
    while (i <= name.size()) {
        std::size_t j = name.find('/', i);
        if (j == std::string::npos) j = name.size();
        NameComponent component;
        component.spelled = name.substr(i, j - i);
        component.key = component.spelled;
        components.push_back(std::move(component));
        i = j + 1;
    }
    return components;
}

std::string componentFault(const std::string& spelled) {
    if (spelled.size() > 255) return "a component of its name is longer than 255 bytes";
    return std::string();
}

bool isPlainName(const std::string& name) {
    return name.find('/') == std::string::npos && name != "." && name != "..";
}

bool readsAsSpelled(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.back() == '/') return false;
    for (std::size_t start = 0; start <= name.size();) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::size_t length = end - start;
        if (length == 0) return false;  // "//"
        if (name[start] == '.' && (length == 1 || (length == 2 && name[start + 1] == '.'))) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

std::string unspellableFolder() { return std::string("\0/", 2); }
