#include "folder_making.h"

#include "file_list.h"
#include "path_text.h"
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
            placement.fault = "it needs a folder ";
            placement.folder = component.spelled;
            placement.rest = ", which cannot be made: the system drops the dots and spaces "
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

namespace {

constexpr uint32_t kFolderItself = UINT32_MAX;  // the parent of the first folders

// How known_ finds a folder: its parent's number, then its key.
std::string nodeKey(uint32_t parent, const std::string& key) {
    std::string text(reinterpret_cast<const char*>(&parent), sizeof parent);
    return text + key;
}

}  // namespace

Failure FolderMaker::make(const std::string& name, std::string& refusal,
                          const std::function<void(uint64_t)>& beforeMaking) {
    Failure failure;
    // A name that leaves the folder on its way is walked by the system,
    // not by the text: nothing is made for it.
    if (!staysInFolder(unspellableFolder(), name)) return failure;
    const Placement placement = placeForWriting(openedPath(folderArg_, name), name);
    if (!placement.fault.empty()) return failure;
    const std::vector<NameComponent>& components = placement.components;
    const std::size_t folders = components.size() - 1;

    // Down the folders known to be there.
    const char separator = joiningSeparator(folderArg_);
    uint32_t parent = kFolderItself;
    std::string spelled;  // the name's folders so far, joined
    std::size_t next = 0;
    for (; next < folders; ++next) {
        const auto found = known_.find(nodeKey(parent, components[next].key));
        if (found == known_.end()) break;
        parent = found->second;
        if (next != 0) spelled += separator;
        spelled += components[next].spelled;
    }
    if (next == folders) return failure;
    // Only a folder right in the folder can be where the list goes.
    if (next == 0 && sameLexicalPath(folderArg_, components[0].spelled, kFileListName)) {
        refusal = "it needs a folder where the file list goes";
        return failure;
    }

    // The rest, each made in the one before: the first of all in the folder
    // that the argument places files in, named with the argument's text
    // after its last separator in front ("pre_" and "a" make "pre_a").
    const std::string base = folderOf(folderArg_);
    FolderChain chain;
    int error = 0;
    const bool started = chain.start(next == 0 ? base : openedPath(folderArg_, spelled), error);
    for (; next < folders; ++next) {
        if (next != 0) spelled += separator;
        spelled += components[next].spelled;
        bool made = false;
        if (started) {
            beforeMaking(chain.volume());
            const std::string head = next == 0 ? folderArg_.substr(base.size()) : std::string();
            if (chain.enter(head + systemText(components[next].spelled), made, error)) {
                const uint32_t number = static_cast<uint32_t>(known_.size());
                parent = known_.emplace(nodeKey(parent, components[next].key), number).first->second;
                continue;
            }
        }
        failure.what = Failure::What::folderNotMade;
        failure.code = error;
        failure.path = displayedPath(folderArg_) + spelled;
        return failure;
    }
    return failure;
}
