#include "folder_making.h"

#include "console.h"
#include "file_list.h"
#include "system_file.h"

Placement placeForWriting(const std::string& openPath, const std::string& name) {
    Placement placement;
    placement.components = walkedComponents(name);
    const std::vector<NameComponent>& components = placement.components;
    for (std::size_t i = 0; i < components.size(); ++i) {
        const NameComponent& component = components[i];
        if (component.key.empty() || component.key == ".") break;
        placement.fault = componentFault(component.spelled);
        if (!placement.fault.empty()) return placement;
        if (i + 1 < components.size() && !component.makeable) {
            placement.fault = "it needs a folder '" + shown(component.spelled) +
                              "', which cannot be made: the system drops the dots and spaces "
                              "at the end of a folder's name";
            return placement;
        }
    }
    const std::string& last = components.back().key;
    if (last.empty()) {
        placement.fault = "its name ends in a separator, which no file name can";
    } else if (last == ".") {
        placement.fault = "its name names a folder, not a file";
    } else if (pathTooLong(openPath)) {
        placement.fault = "arcsplit could not write it: path too long";
    }
    return placement;
}

Failure FolderMaker::make(const std::string& name, std::string& refusal,
                          const std::function<void(const std::string&)>& beforeMaking) {
    Failure failure;
    // A name that leaves the folder on its way is walked by the system,
    // not by the text: nothing is made for it.
    if (!staysInFolder(unspellableFolder(), name)) return failure;
    const Placement placement = placeForWriting(openedPath(folderArg_, name), name);
    if (!placement.fault.empty()) return failure;
    const char separator = joiningSeparator(folderArg_);
    std::string spelled;
    std::string key;
    for (std::size_t i = 0; i + 1 < placement.components.size(); ++i) {
        const NameComponent& component = placement.components[i];
        if (i != 0) spelled += separator;
        spelled += component.spelled;
        key += '/';
        key += component.key;
        if (known_.count(key) != 0) continue;
        if (sameLexicalPath(folderArg_, spelled, kFileListName)) {
            refusal = "it needs a folder where the file list goes";
            return failure;
        }
        const std::string path = openedPath(folderArg_, spelled);
        beforeMaking(path);
        bool made = false;
        int error = 0;
        if (!makeFolder(path, made, error)) {
            failure.what = Failure::What::folderNotMade;
            failure.code = error;
            failure.path = displayedPath(folderArg_) + spelled;
            return failure;
        }
        known_.insert(key);
    }
    return failure;
}
