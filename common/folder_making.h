// Where the file of a name with data lands below an output folder, and the
// folders on the way to it: arclist reads every name so, and arcsplit
// --parents makes those folders, as "mkdir -p" would, before it writes the
// file. Both walk a name the same way, so arclist's folders are the ones
// that arcsplit makes.
#pragma once

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "failure.h"
#include "paths.h"

// Where a name with data lands below the folder, as the system walks it: the
// folders it passes through and the file it names, or why no file can be
// written there.
struct Placement {
    std::string fault;
    std::vector<NameComponent> components;  // the folders, then the file
};

// The placement of `name`, whose file is opened at `openPath`.
Placement placeForWriting(const std::string& openPath, const std::string& name);

// Makes the folders that the files of entries need below one folder
// argument, in the order the entries come, on one thread.
class FolderMaker {
public:
    // `folderArg`: the folder argument, as names are joined to it.
    explicit FolderMaker(const std::string& folderArg) : folderArg_(folderArg) {}

    // Makes every folder on the way to the file of `name` that is not there
    // yet, each after the one that holds it. Nothing is made for a name that
    // climbs out of the folder (even to come back), nor for one whose file
    // cannot be written from its text alone (see placeForWriting()): the
    // write then goes as it would without folders made. Returns the failure
    // of the first folder that could not be made; sets `refusal` instead,
    // making nothing, when a folder would be where the file list goes.
    // `beforeMaking` is called with the path of each folder just before it
    // is made.
    Failure make(const std::string& name, std::string& refusal,
                 const std::function<void(const std::string&)>& beforeMaking);

private:
    const std::string& folderArg_;
    // The folders below the folder argument that this run made or found
    // there, as the system compares names, so that each is asked once.
    std::unordered_set<std::string> known_;
};
