/*
 * Keeps a budget of free bytes and files for each volume: the system is asked when a volume is
 * first met, and what is granted is then subtracted here. Paths lead to a volume through a map of
 * folders, with the last folder remembered. Once a request exceeds the budget or a query to the
 * system fails, exhausted_ stays set and later requests are refused, even small ones.
 */
#include "disk_room.h"

#include "paths.h"

bool DiskRoom::fits(SystemFile& file, uint64_t volume, uint64_t length, bool ownFile) {
    if (exhausted_) return false;
    Disk* disk = nullptr;
    for (Disk& known : disks_) {
        if (known.volume == volume) disk = &known;
    }
    if (disk == nullptr) {
        uint64_t free = 0;
        uint64_t block = 0;
        uint64_t files = 0;
        if (!file.freeRoom(free, block) || !file.freeFiles(files)) {
            exhausted_ = true;
            return false;
        }
        const uint64_t spare = kSpareBlocks * block;
        // Free room below the spare counts as 0; a plain subtraction would wrap round to a huge
        // budget.
        disks_.push_back(Disk{volume, free > spare ? free - spare : 0, block,
                              files > kSpareFiles ? files - kSpareFiles : 0});
        disk = &disks_.back();
    }
    return take(*disk, length, ownFile);
}

bool DiskRoom::take(Disk& disk, uint64_t length, bool ownFile) {
    // A file of its own is rounded up to whole blocks plus one more: with 4096-byte blocks, 5000
    // bytes cost 8192 + 4096 = 12288, and an empty file costs 4096.
    const uint64_t cost =
        ownFile ? (length + disk.block - 1) / disk.block * disk.block + disk.block : length;
    if (cost > disk.left || (ownFile && disk.files == 0)) {
        exhausted_ = true;
        return false;
    }
    disk.left -= cost;
    if (ownFile && disk.files != UINT64_MAX) --disk.files;
    return true;
}

// False can also mean that the folder or its volume is not known yet. That leaves exhausted_
// unset, so fits() can still settle it once there is a file to ask.
bool DiskRoom::fitsBeforeMaking(const std::string& path, uint64_t length) {
    uint64_t volume = 0;
    if (exhausted_ || !knownVolumeOf(path, volume)) return false;
    for (Disk& disk : disks_) {
        if (disk.volume == volume) return take(disk, length, true);
    }
    return false;
}

bool DiskRoom::knownVolumeOf(const std::string& path, uint64_t& volume) {
    const std::size_t cut = folderLength(path);
    if (asked_ && cut == lastFolder_.size() && path.compare(0, cut, lastFolder_) == 0) {
        volume = lastVolume_;
        return true;
    }
    lastFolder_.assign(path, 0, cut);  // in room it had: no allocation most often
    const auto known = folders_.find(lastFolder_);
    if (known == folders_.end()) {
        // lastFolder_ now names a folder without a known volume; clearing asked_ keeps the next
        // call from pairing it with the old lastVolume_.
        asked_ = false;
        return false;
    }
    volume = lastVolume_ = known->second;
    asked_ = true;
    return true;
}

bool DiskRoom::volumeOf(const std::string& path, uint64_t& volume) {
    // Entries come folder by folder, most often: the last folder asked is
    // told from the path's text alone, with no copy of it.
    const std::size_t cut = folderLength(path);
    if (asked_ && cut == lastFolder_.size() && path.compare(0, cut, lastFolder_) == 0) {
        volume = lastVolume_;
        return true;
    }
    const std::string folder = path.substr(0, cut);
    auto known = folders_.find(folder);
    if (known == folders_.end()) {
        bool exists = false;
        FileStatus status;
        int error = 0;
        if (!pathStatus(folder.empty() ? "." : folder, exists, status, error) || !exists) {
            exhausted_ = true;
            return false;
        }
        known = folders_.emplace(folder, status.identity.volume).first;
    }
    volume = known->second;
    asked_ = true;
    lastFolder_ = folder;
    lastVolume_ = volume;
    return true;
}

bool DiskRoom::fits(SystemFile& file, const std::string& path, uint64_t length, bool ownFile) {
    uint64_t volume = 0;
    if (exhausted_ || !volumeOf(path, volume)) return false;
    return fits(file, volume, length, ownFile);
}

// A folder costs one block and one file. A volume that fits() has not measured yet is refused, and
// that sets exhausted_ as well.
bool DiskRoom::fitsFolder(uint64_t volume) {
    if (exhausted_) return false;
    for (Disk& disk : disks_) {
        if (disk.volume != volume) continue;
        if (disk.block > disk.left || disk.files == 0) break;
        disk.left -= disk.block;
        if (disk.files != UINT64_MAX) --disk.files;
        return true;
    }
    exhausted_ = true;
    return false;
}
