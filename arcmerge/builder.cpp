#include "builder.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "archive_layout.h"
#include "file_load.h"
#include "command_line.h"
#include "console.h"
#include "disk_room.h"
#include "entry_pipeline.h"
#include "file_list.h"
#include "paths.h"
#include "replacement.h"
#include "status_line.h"
#include "system_file.h"

namespace {

// `kept`: where the whole new archive is, when a failure left the output
// neither old nor new.
void archiveError(const std::string& outPath, const std::string& kept = std::string()) {
    console() << "ERROR: Could not open archive file '" << shownPath(outPath) << "'";
    if (!kept.empty()) console() << ": the new archive is kept as '" << shownPath(kept) << "'";
    console() << "\n";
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

namespace {

// Reads the list and checks all of it before the output is touched, so a
// malformed list never leaves a half-built archive behind. False after its
// error line.
bool readEntries(const std::string& listPath, std::vector<FileDef>& entries) {
    std::string listText;
    if (!readListFile(listPath, listText)) {
        console() << "ERROR: Could not open list file '" << shownPath(listPath) << "'\n";
        return false;
    }
    console() << "Opened file " << shownPath(listPath) << "\n";
    ListFault fault;
    if (!parseFileList(listText, entries, fault)) {
        console() << "ERROR: Malformed list file '" << shownPath(listPath) << "': record "
                  << fault.record << ": " << fault.text;
        if (!fault.word.empty()) console() << "'" << shown(fault.word) << "'";
        console() << fault.rest << "\n";
        return false;
    }
    return true;
}

// Opens the new file that the archive is built in. It takes the output's
// place only once it is complete: until then the output is what it was, and
// an input that is the output reads it as it was before the run. False after
// its error line.
bool openOutput(const std::string& outPath, FileReplacement& replacement) {
    if (!replacement.open(outPath)) {
        archiveError(outPath);
        return false;
    }
    const FileIdentity* const consoleIdentity = consoleFile();
    if (replacement.hadFile() && replacement.previous().kind == FileKind::regular &&
        consoleIdentity != nullptr && replacement.previous().identity == *consoleIdentity) {
        console() << "ERROR: Refusing to write '" << shownPath(outPath)
                  << "': it is where the console lines go\n";
        return false;
    }
    return true;
}

// The bytes the inputs hold now, as far as they can be read: what an
// archive written in place will need, measured before its first byte, and
// the data a status line counts on. `output`, when given, is the file
// written in place; the first entry whose input is that file is put in
// `itself`.
uint64_t inputBytes(const std::string& inFolder, const std::vector<FileDef>& entries,
                    const FileIdentity* output = nullptr, const FileDef** itself = nullptr) {
    uint64_t total = 0;
    for (const FileDef& entry : entries) {
        if (!nameable(entry.name) || !staysInFolder(inFolder, entry.name)) continue;
        bool exists = false;
        FileStatus status;
        int error = 0;
        if (pathStatus(openedPath(inFolder, entry.name), exists, status, error) && exists &&
            status.kind == FileKind::regular) {
            if (output != nullptr && status.identity == *output && *itself == nullptr) {
                *itself = &entry;
            }
            total += status.size;
        }
    }
    return total;
}

// For an archive written in place, checks the inputs as they are now before
// the old archive's first byte is overwritten: none of them may be the
// archive itself (it would read the bytes written so far, not its own),
// together they must fit the format, and the room for all of it is taken,
// so that a full disk stops the run there. False after its error line.
bool prepareInPlace(FileReplacement& replacement, const std::string& inFolder,
                    const std::string& outPath, const std::vector<FileDef>& entries,
                    uint64_t dataOffset) {
    if (!replacement.inPlace() || replacement.written().kind != FileKind::regular) return true;
    const FileDef* itself = nullptr;
    const uint64_t length =
        dataOffset + inputBytes(inFolder, entries, &replacement.written().identity, &itself);
    if (itself != nullptr) {
        console() << "ERROR: Refusing to write '" << shownPath(outPath)
                  << "' in place: the list names it as the input '"
                  << shownPath(inFolder, itself->name) << "'\n";
        return false;
    }
    if (length > UINT32_MAX) {
        tooLarge(outPath, length);
        return false;
    }
    if (replacement.file().reserve(0, length) != Reservation::failed) return true;
    archiveError(outPath);
    return false;
}

// The data area: each input goes straight to its final place, which the
// names alone fix, one after the other from dataOffset on. The copies are
// spread over worker threads, except where the output is written in place
// (see entry_pipeline.h for why the order stays that of one thread). An
// entry's offset counts on every earlier copy being whole.
class DataArea {
public:
    DataArea(const std::string& inFolder, const std::string& outPath,
             FileReplacement& replacement, std::vector<FileDef>& entries, uint64_t dataOffset,
             StatusLine& status)
        : inFolder_(inFolder),
          shownFolder_(displayedPath(inFolder)),
          outPath_(outPath),
          out_(replacement.file()),
          outStatus_(replacement.written()),
          entries_(entries),
          dataOffset_(dataOffset),
          end_(dataOffset),
          status_(status),
          pipeline_(replacement.inPlace() ? 1 : entryThreads(), status.bytesMoved()) {
        // The front is written last, on this thread; its room counts first.
        if (pipeline_.parallel()) room_.fits(out_, outStatus_.identity.volume, dataOffset, false);
    }

    // Copies every input; false when the run must stop, after its line.
    bool copyInputs();
    // Where the data end, once copyInputs() is done.
    uint64_t end() const { return end_; }
    // False when an entry lost its data.
    bool complete() const { return complete_; }

private:
    enum class Step { next, stop };
    Step redoAfter(std::size_t failed);
    Step addInput(std::size_t index);
    void hand(const FileDef& entry, SystemFile input, const std::string& inputPath,
              uint64_t from);

    const std::string& inFolder_;
    const std::string shownFolder_;  // the folder in the console's bytes
    const std::string& outPath_;
    SystemFile& out_;
    const FileStatus& outStatus_;
    std::vector<FileDef>& entries_;
    const uint64_t dataOffset_;
    uint64_t end_;
    bool complete_ = true;
    StatusLine& status_;  // counts each entry done with, and the bytes copied
    EntryPipeline pipeline_;
    DiskRoom room_;  // where the copies are made (see disk_room.h)
};

bool DataArea::copyInputs() {
    std::size_t next = 0;
    for (;;) {
        std::size_t failed = 0;
        EntryPipeline::End how = EntryPipeline::End::done;
        if (next == entries_.size()) {
            // Every input is measured: the data area's length is known.
            status_.setBytes(end_ - dataOffset_);
            pipeline_.drain();
        }
        if (pipeline_.stopped(failed, how)) {
            if (how == EntryPipeline::End::abort) return false;  // the data area is damaged
            if (redoAfter(failed) == Step::stop) return false;
            next = failed + 1;
            continue;
        }
        if (next == entries_.size()) return true;
        if (!pipeline_.start(next)) {
            ++next;
            continue;
        }
        if (addInput(next++) == Step::stop) return false;
    }
}

// The input of entry `failed` shrank or failed under us: the entry stays
// without data, what it left behind is cut off again, and every later entry
// is done again from there.
DataArea::Step DataArea::redoAfter(std::size_t failed) {
    complete_ = false;
    end_ = entries_[failed].offset;
    for (std::size_t k = failed; k < entries_.size(); ++k) {
        entries_[k].offset = 0;
        entries_[k].length = 0;
    }
    if (!out_.truncate(outStatus_, end_)) {
        archiveError(outPath_);
        return Step::stop;
    }
    status_.rewind(failed + 1, end_ - dataOffset_);
    return Step::next;
}

DataArea::Step DataArea::addInput(std::size_t index) {
    FileDef& entry = entries_[index];
    console() << "Adding file " << shown(entry.name) << " to archive\n";
    const std::string inputPath = shownFolder_ + entry.name;
    // A name from a list (written from an archive someone else made)
    // must not pull in a file from outside the folder being packed.
    const char* const refusal = !nameable(entry.name)                   ? kUnnameable
                                : !staysInFolder(inFolder_, entry.name) ? "it lies outside the input folder"
                                                                        : nullptr;
    if (refusal != nullptr) {
        console() << "ERROR: Refusing to read '" << shown(inputPath) << "': " << refusal << "\n";
        complete_ = false;
        status_.entryDone();
        return Step::next;
    }
    SystemFile input;
    uint32_t length = 0;
    FileIdentity identity;
    // ".." is resolved in the name's text: it never walks back out of a
    // symbolic link that is in the folder.
    const Failure unloadable =
        openForLoad(openedPath(inFolder_, entry.name), input, length, identity, inputPath);
    report(unloadable);
    if (unloadable.failed()) {
        // A listed file that is absent stands for an entry without data; one
        // that exists but cannot be loaded is lost data. The open itself
        // tells which.
        if (!input.notFound()) complete_ = false;
        status_.entryDone();
        return Step::next;
    }
    // The file being written, listed as an input (only an output written in
    // place can be: by its name, another path or a hard link), holds at this
    // point the data area written so far.
    uint64_t from = 0;
    if (identity == outStatus_.identity) {
        // Every earlier entry is written first.
        if (!pipeline_.drain()) return Step::next;
        from = dataOffset_;
        length = static_cast<uint32_t>(end_ - dataOffset_);
    }
    if (end_ + length > UINT32_MAX) {
        // Only once every earlier entry is whole is the offset sure.
        if (!pipeline_.drain()) return Step::next;
        tooLarge(outPath_, end_ + length);
        return Step::stop;
    }
    entry.offset = static_cast<uint32_t>(end_);
    entry.length = length;
    end_ += length;
    hand(entry, std::move(input), inputPath, from);
    return Step::next;
}

// Hands the copy of `entry`'s data from `input` at `from` to a worker, or,
// once the room counted might not hold it (see disk_room.h), makes it on
// this thread after every earlier one.
void DataArea::hand(const FileDef& entry, SystemFile input, const std::string& inputPath,
                    uint64_t from) {
    auto copy = [&out = out_, &outPath = outPath_, &status = status_, inputPath, from,
                 length = entry.length, offset = entry.offset,
                 input = std::move(input)](ByteCopier& copier) mutable {
        const CopyResult copied = copier.copy(input, from, out, offset, length);
        status.entryDone();
        if (copied.status == CopyResult::Status::writeFailed) {
            archiveError(outPath);
            return EntryPipeline::End::abort;
        }
        if (!copied.ok()) {
            report(shortRead(inputPath, copied.copied, length, copied.error));
            return EntryPipeline::End::stop;
        }
        return EntryPipeline::End::done;
    };
    if (!pipeline_.parallel() ||
        room_.fits(out_, outStatus_.identity.volume, entry.length, false)) {
        pipeline_.hand(std::move(copy));
    } else {
        pipeline_.runHere(std::move(copy));
    }
}

}  // namespace

int buildArchive(const std::string& inFolder, const std::string& listName,
                 const std::string& outPath) {
    std::vector<FileDef> entries;
    if (!readEntries(inFolder + listName, entries)) return -1;
    const uint64_t dataOffset = directorySize(entries);
    if (dataOffset > UINT32_MAX) {
        tooLarge(outPath, dataOffset);
        return -1;
    }
    FileReplacement replacement("arcmerge");
    if (!openOutput(outPath, replacement) ||
        !prepareInPlace(replacement, inFolder, outPath, entries, dataOffset)) {
        return -1;
    }
    // The inputs are measured up front only where a status line may show
    // the total; the measure is made exact once each input is opened.
    StatusLine status("arcmerge", entries.size(),
                      StatusLine::possible() ? inputBytes(inFolder, entries) : 0);
    DataArea data(inFolder, outPath, replacement, entries, dataOffset, status);
    if (!data.copyInputs()) return -1;

    // Header, directory and end marker in front of the data.
    ArchiveHeader header;
    header.archiveSize = static_cast<uint32_t>(data.end());
    header.dataOffset = static_cast<uint32_t>(dataOffset);
    header.fileCount = static_cast<uint32_t>(entries.size());
    const std::string front = encodeDirectory(header, entries);
    // The console lines go out before the archive takes the output's place:
    // a reader that has gone away (SIGPIPE) stops the run with the output
    // still as it was.
    console().flush();
    // An archive copied over the old one is the last of the work the line
    // shows.
    status.finishing("archive", data.end());
    if (!replacement.file().writeAt(0, front.data(), front.size()) ||
        !replacement.commit(data.end())) {
        archiveError(outPath, replacement.keptAs());
        return -1;
    }
    return data.complete() ? 0 : -1;
}

int arcmergeMain(int argc, const char* const argv[]) {
    const std::vector<Operand> operands = {
        {"<input folder>",
         "the folder of the files to pack (a path prefix unless it names a folder)"},
        {"<file list>", "the list of the files, in the input folder (FileList.txt)"},
        {"<output .pac>", "the archive to write (an existing file is replaced)"}};
    if (answersHelpOrVersion(argc, argv, "arcmerge", operands)) {
        return 0;
    }
    if (!hasArgumentCount(argc, argv, operands)) {
        return -1;
    }
    return buildArchive(folderArgument(argv[1]), argv[2], argv[3]);
}
