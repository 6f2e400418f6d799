// Where the file of a name with data lands below an output folder, and the
// folders on the way to it: arclist reads every name so, and arcsplit
// --parents makes those folders, as "mkdir -p" would, before it writes the
// file. Both walk a name the same way, so arclist's folders are the ones
// that arcsplit makes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "failure.h"
#include "paths.h"

// Where a name with data lands below the folder, as the system walks it: the
// folders it passes through and the file it names, or why no file can be
// written there, told as its error line tells it: `fault`, then the folder
// it is about (quoted, and shown as console lines show names) when there is
// one, then `rest`.
struct Placement {
    std::string fault;
    std::string folder;
    std::string rest;
    std::vector<NameComponent> components;  // the folders, then the file
};

// The placement of `name`, whose file is opened at `openPath`.
Placement placeForWriting(const std::string& openPath, const std::string& name);

// Makes the folders that the files of entries need below one folder
// argument, in the order the entries come, on one thread. Each folder is
// asked for once in a run: the ones made or found are kept as a tree of
// components (each held once, however many names pass through it), so
// memory and time grow with the names' length, not with its square, and a
// chain of new folders is made each from the one before (FolderChain).
class FolderMaker {
public:
    // `folderArg`: the folder argument, as names are joined to it.
    explicit FolderMaker(const std::string& folderArg) : folderArg_(folderArg) {}

    // Makes every folder on the way to the file of `name` that is not there
    // yet, each inside the one before. Nothing is made for a name that
    // climbs out of the folder (even to come back), nor for one whose file
    // cannot be written from its text alone (see placeForWriting()): the
    // write then goes as it would without folders made. Returns the failure
    // of the first folder that could not be made; sets `refusal` instead,
    // making nothing, when a folder would be where the file list goes.
    // `beforeMaking` is called with the file system (FileIdentity::volume)
    // of each folder just before it is made.
    Failure make(const std::string& name, std::string& refusal,
                 const std::function<void(uint64_t)>& beforeMaking);

private:
    const std::string& folderArg_;
    // The folders made or found, by their parent's number and their name as
    // the system compares it; numbered from 0 in the order they came.
    std::unordered_map<std::string, uint32_t> known_;
};
