#include "entry_rules.h"

#include "paths.h"

std::string entryRefusal(const std::string& outFolder, const FileDef& entry,
                         uint32_t archiveLength) {
    if (!nameable(entry.name)) return kUnnameable;
    if (!staysInFolder(outFolder, entry.name)) {
        return "it lies outside the output folder";
    }
    if (sameLexicalPath(outFolder, entry.name, kFileListName)) {
        return "it is the path of the file list";
    }
    if (static_cast<uint64_t>(entry.offset) + entry.length > archiveLength) {
        return "its data (offset " + std::to_string(entry.offset) + ", length " +
               std::to_string(entry.length) + ") run past the end of the archive (length " +
               std::to_string(archiveLength) + ")";
    }
    return std::string();
}

const char* readRefusal(const std::string& inFolder, const std::string& name) {
    if (!nameable(name)) return kUnnameable;
    // A single plain component stays in any folder.
    if (!isPlainName(name) && !staysInFolder(inFolder, name)) {
        return "it lies outside the input folder";
    }
    return nullptr;
}
