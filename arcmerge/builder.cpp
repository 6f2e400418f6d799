#include "builder.h"

#include <cstdint>
#include <vector>

#include "archive_layout.h"
#include "file_load.h"
#include "command_line.h"
#include "console.h"
#include "entry_pipeline.h"
#include "file_list.h"
#include "paths.h"
#include "replacement.h"
#include "system_file.h"

namespace {

void archiveError(const std::string& outPath) {
    console() << "ERROR: Could not open archive file '" << shownPath(outPath) << "'\n";
}

void tooLarge(const std::string& outPath, uint64_t bytes) {
    console() << "ERROR: Archive '" << shownPath(outPath) << "' would need at least " << bytes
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

}  // namespace

int buildArchive(const std::string& inFolder, const std::string& listName,
                 const std::string& outPath) {
    const std::string listPath = inFolder + listName;
    std::string listText;
    if (!readListFile(listPath, listText)) {
        console() << "ERROR: Could not open list file '" << shownPath(listPath) << "'\n";
        return -1;
    }
    console() << "Opened file " << shownPath(listPath) << "\n";

    // The whole list is checked before the output is touched, so a malformed
    // list never leaves a half-built archive behind.
    std::vector<FileDef> entries;
    std::string fault;
    if (!parseFileList(listText, entries, fault)) {
        console() << "ERROR: Malformed list file '" << shownPath(listPath) << "': " << fault << "\n";
        return -1;
    }
    listText = std::string();

    const uint64_t dataOffset = directorySize(entries);
    if (dataOffset > UINT32_MAX) {
        tooLarge(outPath, dataOffset);
        return -1;
    }

    // The archive is built in a new file that takes the output's place only
    // once it is complete: until then the output is what it was, and an
    // input that is the output reads it as it was before the run.
    FileReplacement replacement("arcmerge");
    if (!replacement.open(outPath)) {
        archiveError(outPath);
        return -1;
    }
    const FileIdentity* const consoleIdentity = consoleFile();
    if (replacement.hadFile() && replacement.previous().kind == FileKind::regular &&
        consoleIdentity != nullptr && replacement.previous().identity == *consoleIdentity) {
        console() << "ERROR: Refusing to write '" << shownPath(outPath)
                  << "': it is where the console lines go\n";
        return -1;
    }
    SystemFile& out = replacement.file();
    const FileStatus& outStatus = replacement.written();
    if (replacement.inPlace() && !out.truncate(outStatus, 0)) {
        archiveError(outPath);
        return -1;
    }

    // The data area: each input goes straight to its final place, which the
    // names alone fix, one after the other from dataOffset on. The copies
    // are spread over worker threads, except where the output is written in
    // place (see entry_pipeline.h for why the order stays that of one
    // thread). An entry's offset counts on every earlier copy being whole.
    EntryPipeline pipeline(replacement.inPlace() ? 1 : entryThreads());
    bool complete = true;
    uint64_t runningOffset = dataOffset;
    std::size_t next = 0;
    for (;;) {
        std::size_t failed = 0;
        EntryPipeline::End how = EntryPipeline::End::done;
        if (next == entries.size()) pipeline.drain();
        if (pipeline.stopped(failed, how)) {
            if (how == EntryPipeline::End::abort) return -1;  // the data area is damaged
            // The input shrank or failed under us: the entry stays without
            // data, what it left behind is cut off again, and every later
            // entry is done again from there.
            complete = false;
            runningOffset = entries[failed].offset;
            for (std::size_t k = failed; k < entries.size(); ++k) {
                entries[k].offset = 0;
                entries[k].length = 0;
            }
            if (!out.truncate(outStatus, runningOffset)) {
                archiveError(outPath);
                return -1;
            }
            next = failed + 1;
            continue;
        }
        if (next == entries.size()) break;
        FileDef& entry = entries[next];
        if (!pipeline.start(next++)) continue;
        console() << "Adding file " << shown(entry.name) << " to archive\n";
        const std::string inputPath = displayedPath(inFolder) + entry.name;
        // A name from a list (written from an archive someone else made)
        // must not pull in a file from outside the folder being packed.
        const char* const refusal = !nameable(entry.name)                ? kUnnameable
                                    : !staysInFolder(inFolder, entry.name) ? "it lies outside the input folder"
                                                                           : nullptr;
        if (refusal != nullptr) {
            console() << "ERROR: Refusing to read '" << shown(inputPath) << "': " << refusal
                      << "\n";
            complete = false;
            continue;
        }
        SystemFile input;
        uint32_t length = 0;
        FileIdentity identity;
        // ".." is resolved in the name's text: it never walks back out of a
        // symbolic link that is in the folder.
        const std::string openPath = openedPath(inFolder, entry.name);
        const Failure unloadable = openForLoad(openPath, input, length, identity, inputPath);
        report(unloadable);
        if (unloadable.failed()) {
            // A listed file that is absent stands for an entry without data;
            // one that exists but cannot be loaded is lost data. The open
            // itself tells which.
            if (!input.notFound()) complete = false;
            continue;
        }
        // The file being written, listed as an input (only an output written
        // in place can be: by its name, another path or a hard link), holds
        // at this point the data area written so far.
        uint64_t from = 0;
        if (identity == outStatus.identity) {
            // Every earlier entry is written first.
            if (!pipeline.drain()) continue;
            from = dataOffset;
            length = static_cast<uint32_t>(runningOffset - dataOffset);
        }
        if (runningOffset + length > UINT32_MAX) {
            // Only once every earlier entry is whole is the offset sure.
            if (!pipeline.drain()) continue;
            tooLarge(outPath, runningOffset + length);
            return -1;
        }
        entry.offset = static_cast<uint32_t>(runningOffset);
        entry.length = length;
        runningOffset += length;
        pipeline.hand([&out, &outPath, inputPath, from, length, offset = entry.offset,
                       input = std::move(input)](ByteCopier& copier) mutable {
            const CopyResult copied = copier.copy(input, from, out, offset, length);
            if (copied.status == CopyResult::Status::writeFailed) {
                archiveError(outPath);
                return EntryPipeline::End::abort;
            }
            if (!copied.ok()) {
                report(shortRead(inputPath, copied.copied, length, copied.error));
                return EntryPipeline::End::stop;
            }
            return EntryPipeline::End::done;
        });
    }

    // Header, directory and end marker in front of the data.
    ArchiveHeader header;
    header.archiveSize = static_cast<uint32_t>(runningOffset);
    header.dataOffset = static_cast<uint32_t>(dataOffset);
    header.fileCount = static_cast<uint32_t>(entries.size());
    const std::string front = encodeDirectory(header, entries);
    // The console lines go out before the archive takes the output's place:
    // a reader that has gone away (SIGPIPE) stops the run with the output
    // still as it was.
    console().flush();
    if (!out.writeAt(0, front.data(), front.size()) || !replacement.commit()) {
        archiveError(outPath);
        return -1;
    }
    return complete ? 0 : -1;
}

int arcmergeMain(int argc, const char* const argv[]) {
    const std::vector<Operand> operands = {
        {"<input folder>", "the folder of the files to pack: end it with / for a folder"},
        {"<file list>", "the list of the files, in the input folder (FileList.txt)"},
        {"<output .pac>", "the archive to write (an existing file is replaced)"}};
    if (answersHelpOrVersion(argc, argv, "arcmerge", operands)) {
        return 0;
    }
    if (!hasArgumentCount(argc, argv, operands)) {
        return -1;
    }
    return buildArchive(argv[1], argv[2], argv[3]);
}
