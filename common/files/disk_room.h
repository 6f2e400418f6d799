// The room on the disks that a run writes to, counted on the thread that
// decides the entries (see entry_pipeline.h), so that a full disk stops a
// run on several threads exactly where it stops a run on one.
//
// A run on one thread meets a full disk at the first write that does not
// fit. Writes handed to other threads are made in an order of their own,
// but none of them can meet a full disk as long as everything written so
// far fits in the room that was free when the run first wrote to that file
// system, with room to spare for what the file system adds. So every write
// is counted here, in entry order, before it is made or handed over; the
// first one that might not fit ends the handing over for good: it and every
// later one is made on the deciding thread once every earlier one is done,
// exactly as on one thread, which then meets the full disk where one
// thread does. (Room taken by other processes meanwhile is outside what any
// run can promise; a disk quota is not seen here.)
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "system_file.h"

class DiskRoom {
public:
    // Counts `length` more bytes to be written into `file`, whose file
    // system is `volume`; `ownFile`: they are a file of their own, which
    // takes whole blocks and a block more for the file system's own
    // records. True while everything counted fits; once false (or where the
    // room cannot be told), false for good.
    bool fits(SystemFile& file, uint64_t volume, uint64_t length, bool ownFile);
    // The same for `file` opened at `path`, on the file system of its
    // folder, asked once per folder: no run moves or removes a folder (one
    // that arcsplit --parents makes is asked only once a file is open in
    // it), so a folder's path names the same folder for the whole run.
    bool fits(SystemFile& file, const std::string& path, uint64_t length, bool ownFile);
    // The same for a file of its own, not made yet, to be made at `path`: it
    // is counted only where the folder of `path` and its file system were
    // asked already (by fits()); false otherwise, as then nothing is known
    // of its room, which ends nothing.
    bool fitsBeforeMaking(const std::string& path, uint64_t length);
    // Counts a folder to be made on the file system `volume` (arcsplit
    // --parents): one block, and one of the files it may hold. False as fits() is, and also where no write to
    // that file system was counted yet (its room is not known here): the
    // folder is then made as on one thread.
    bool fitsFolder(uint64_t volume);

private:
    // The file system of the folder in which `path` lies, asked once per
    // folder; false (and nothing fits from then on) when it cannot be told.
    bool volumeOf(const std::string& path, uint64_t& volume);
    // The same where the folder was asked already; false, ending nothing,
    // where it was not.
    bool knownVolumeOf(const std::string& path, uint64_t& volume);

    struct Disk {
        uint64_t volume;
        uint64_t left;   // bytes not counted yet
        uint64_t block;  // the file system's block size
        uint64_t files;  // files (and folders) not counted yet
    };

    // Counts `length` bytes of a file of its own, or of one already counted,
    // on `disk`.
    bool take(Disk& disk, uint64_t length, bool ownFile);

    // Kept aside on every file system for what it adds beyond the counted
    // bytes and blocks, in blocks, and of the files it may hold.
    static constexpr uint64_t kSpareBlocks = 64;
    static constexpr uint64_t kSpareFiles = 16;

    std::vector<Disk> disks_;
    std::unordered_map<std::string, uint64_t> folders_;  // folder path -> volume
    bool asked_ = false;      // a folder was asked: the last one is
    std::string lastFolder_;  // its path
    uint64_t lastVolume_ = 0;  // and its volume
    bool exhausted_ = false;
};
