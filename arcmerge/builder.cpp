#include "builder.h"

#include <cstdint>
#include <fstream>
#include <iostream>
#include <vector>

#include "archive_format.h"
#include "binfile.h"
#include "command_line.h"
#include "file_list.h"
#include "paths.h"

namespace {

void archiveError(const std::string& outPath) {
    std::cout << "ERROR: Could not open archive file '" << outPath << "'\n";
}

void tooLarge(const std::string& outPath, uint64_t bytes) {
    std::cout << "ERROR: Archive '" << outPath << "' would need at least " << bytes
              << " bytes, more than the format's limit of 4294967295\n";
}

// Header, directory and end marker take 24 bytes plus each name and its 21
// fixed bytes; the names alone decide where the data area starts.
uint64_t directorySize(const std::vector<FileDef>& entries) {
    uint64_t size = kHeaderSize + kEndMarkerSize;
    for (const FileDef& entry : entries) {
        size += entry.name.size() + kEntryFixedSize;
    }
    return size;
}

enum class WriteResult { written, notOpened, notWritten };

// Opens the output in `mode` (truncate or append), writes the two blocks and
// closes it; written only when every byte reached the file.
WriteResult writeOutput(const std::string& path, std::ios::openmode mode, const char* bytes,
                        std::size_t count, const char* more = nullptr,
                        std::size_t moreCount = 0) {
    std::ofstream out(path, mode | std::ios::out | std::ios::binary);
    if (!out.is_open()) return WriteResult::notOpened;
    if (count != 0) out.write(bytes, static_cast<std::streamsize>(count));
    if (moreCount != 0) out.write(more, static_cast<std::streamsize>(moreCount));
    out.close();
    return out.fail() ? WriteResult::notWritten : WriteResult::written;
}

}  // namespace

int buildArchive(const std::string& inFolder, const std::string& listName,
                 const std::string& outPath) {
    const std::string listPath = inFolder + listName;
    std::string listText;
    if (!readTextFile(listPath, listText)) {
        std::cout << "ERROR: Could not open list file '" << listPath << "'\n";
        return -1;
    }
    std::cout << "Opened file " << listPath << "\n";

    // The whole list is checked before the output is touched, so a malformed
    // list never leaves a half-built archive behind.
    std::vector<FileDef> entries;
    std::string fault;
    if (!parseFileList(listText, entries, fault)) {
        std::cout << "ERROR: Malformed list file '" << listPath << "': " << fault << "\n";
        return -1;
    }
    listText = std::string();

    const uint64_t dataOffset = directorySize(entries);
    if (dataOffset > UINT32_MAX) {
        tooLarge(outPath, dataOffset);
        return -1;
    }

    if (writeOutput(outPath, std::ios::trunc, nullptr, 0) != WriteResult::written) {
        archiveError(outPath);
        return -1;
    }

    // First pass: the data area alone, one whole input file at a time.
    bool complete = true;
    uint64_t runningOffset = dataOffset;
    for (FileDef& entry : entries) {
        std::cout << "Adding file " << entry.name << " to archive\n";
        const std::string inputPath = inFolder + entry.name;
        binfile input;
        if (!input.open(inputPath, 0, 0)) {
            // A listed file that is absent stands for an entry without data;
            // one that exists but cannot be loaded is lost data.
            if (!fileIsMissing(inputPath)) complete = false;
            continue;
        }
        if (runningOffset + input.size() > UINT32_MAX) {
            tooLarge(outPath, runningOffset + input.size());
            return -1;
        }
        const WriteResult appended =
            writeOutput(outPath, std::ios::app, input.data(), input.size());
        if (appended != WriteResult::written) {
            archiveError(outPath);
            if (appended == WriteResult::notWritten) return -1;  // the data area is damaged
            complete = false;  // nothing was appended; the entry stays without data
            continue;
        }
        entry.offset = static_cast<uint32_t>(runningOffset);
        entry.length = input.size();
        runningOffset += input.size();
    }

    // Second pass: header, directory and end marker in front of the data area.
    ArchiveHeader header;
    header.archiveSize = static_cast<uint32_t>(runningOffset);
    header.dataOffset = static_cast<uint32_t>(dataOffset);
    header.fileCount = static_cast<uint32_t>(entries.size());
    const std::string front = encodeDirectory(header, entries);
    entries = std::vector<FileDef>();

    binfile dataArea;
    if (!dataArea.open(outPath, 0, 0) || dataArea.size() != runningOffset - dataOffset) {
        archiveError(outPath);
        return -1;
    }
    if (writeOutput(outPath, std::ios::trunc, front.data(), front.size(), dataArea.data(),
                    dataArea.size()) != WriteResult::written) {
        archiveError(outPath);
        return -1;
    }
    dataArea.close();
    return complete ? 0 : -1;
}

int arcmergeMain(int argc, const char* const argv[]) {
    if (!hasArgumentCount(argc, argv, 3, "<input folder> <file list> <output .pac>")) {
        return -1;
    }
    return buildArchive(argv[1], argv[2], argv[3]);
}
