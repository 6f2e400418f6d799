#include "builder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <cstdint>
#include <vector>

#include "archive_layout.h"
#include "byte_copier.h"
#include "file_load.h"
#include "command_line.h"
#include "console.h"
#include "disk_room.h"
#include "entry_rules.h"
#include "entry_pipeline.h"
#include "path_text.h"
#include "read_ahead.h"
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
    return !refusedAsConsole(outPath, replacement);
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
        if (readRefusal(inFolder, entry.name) != nullptr) continue;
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

// What was found of one input ahead of its turn (see read_ahead.h): why it
// is refused or could not be loaded, or its length and, for a small input,
// its bytes; a larger one, or the output itself, stays open to be copied in
// its turn.
struct Prefetched {
    const char* refusal = nullptr;
    Failure failure;       // the open, the measure, or the read of a small input
    bool notFound = false;  // the open found no file at the path
    bool isOutput = false;  // the input is the file being written
    SystemFile file;        // open while its bytes are still to be copied
    uint32_t length = 0;    // as measured when it was opened
    std::unique_ptr<char[]> bytes;  // a small input's bytes, `length` of them
    uint32_t capacity = 0;
};

// The data area, written front to back from dataOffset on. Helper threads
// open, measure and read the inputs ahead (see read_ahead.h); this thread
// takes them in list order, prints each entry's lines, gives it its offset
// and writes its bytes. Small inputs are gathered into writes of up to
// kGathered bytes, straight from the slots they were read into (their
// slots are released once written); a larger input is copied on its own,
// by the kernel where
// that is fastest (see ByteCopier). Only this thread writes the output, so
// a write that fails does so at the same entry for every number of threads;
// and bytes are gathered only while the room counted (see disk_room.h) and
// the file size limit hold them all, so a full disk or that limit stops the
// run at the entry whose own write meets it, as writing each entry at once
// would.
class DataArea {
public:
    // Inputs of at most this many bytes are read whole and gathered.
    static constexpr uint32_t kSmall = 64u << 10;
    static constexpr std::size_t kGathered = 1u << 20;
    // Inputs opened or read ahead at most.
    static constexpr std::size_t kAhead = 64;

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
          // An output written in place is written as each entry comes.
          gathering_(!replacement.inPlace()),
          sizeLimit_(fileSizeLimit()),
          // Each input read ahead may hold its file open until its turn.
          slots_(std::max<std::size_t>(1, entriesOpenAhead(kAhead, 1))),
          // A run that writes its output in place reads each input in its
          // turn, and so does one that may not hold two inputs open ahead.
          threads_(replacement.inPlace() || slots_.size() < 2 ? 1 : entryThreads()) {
        copier_.countInto(status.bytesMoved());
        // The front is written last; its room counts first.
        if (gathering_) gathering_ = room_.fits(out_, outStatus_.identity.volume, dataOffset, false);
    }

    // Copies every input; false when the run must stop, after its line.
    bool copyInputs();
    // Where the data end, once copyInputs() is done.
    uint64_t end() const { return end_; }
    // False when an entry lost its data.
    bool complete() const { return complete_; }

private:
    void fill(std::size_t index, Prefetched& slot) const;
    bool addInput(FileDef& entry, Prefetched& input);
    bool copyLarge(FileDef& entry, Prefetched& input, uint64_t from);
    bool putSmall(FileDef& entry, const Prefetched& input);
    bool flush();

    const std::string& inFolder_;
    const std::string shownFolder_;  // the folder in the console's bytes
    const std::string& outPath_;
    SystemFile& out_;
    const FileStatus& outStatus_;
    std::vector<FileDef>& entries_;
    const uint64_t dataOffset_;
    uint64_t end_;
    bool complete_ = true;
    StatusLine& status_;  // counts each entry done with, and the bytes written
    bool gathering_;
    const uint64_t sizeLimit_;
    std::vector<Prefetched> slots_;
    const unsigned threads_;
    // The bytes of the entries before end_ not written yet, in their slots.
    std::vector<SystemFile::Part> gathered_;
    std::size_t pending_ = 0;  // how many bytes they hold
    std::size_t released_ = 0;  // entries whose slots may be filled again
    std::size_t index_ = 0;  // the entry being added
    ByteCopier copier_;
    DiskRoom room_;  // where the output is (see disk_room.h)
};

// Opens, measures and, when it is small, reads the input of entry `index`
// into `slot`; on any thread, in any order: it only reads.
void DataArea::fill(std::size_t index, Prefetched& slot) const {
    const FileDef& entry = entries_[index];
    slot.refusal = nullptr;
    slot.failure = Failure();
    slot.notFound = false;
    slot.isOutput = false;
    slot.file.close();
    slot.length = 0;
    slot.refusal = readRefusal(inFolder_, entry.name);
    if (slot.refusal != nullptr) return;
    FileIdentity identity;
    // ".." is resolved in the name's text: it never walks back out of a
    // symbolic link that is in the folder. A failure names the input as the
    // console shows the folder argument (made only then).
    slot.failure = openForLoad(openedPath(inFolder_, entry.name), slot.file, slot.length, identity);
    if (slot.failure.failed()) {
        slot.failure.path = shownFolder_ + entry.name;
        // A listed file that is absent stands for an entry without data; one
        // that exists but cannot be loaded is lost data. The open itself
        // tells which.
        slot.notFound = slot.file.notFound();
        slot.file.close();
        return;
    }
    // The file being written, listed as an input (an output written in
    // place that is listed is refused before the run; the new file can only
    // be named by its random name), holds in its turn the data area written
    // so far: it is read then.
    slot.isOutput = identity == outStatus_.identity;
    if (slot.isOutput || slot.length > kSmall) return;
    if (slot.length == 0) {
        slot.file.close();
        return;
    }
    if (slot.capacity < slot.length) {
        slot.bytes.reset(new (std::nothrow) char[kSmall]);
        slot.capacity = slot.bytes ? kSmall : 0;
    }
    if (!slot.bytes) {
        return;  // no memory to read it ahead: copied in its turn
    }
    const uint64_t got = slot.file.readAt(0, slot.bytes.get(), slot.length);
    if (got != slot.length) {
        slot.failure = shortRead(shownFolder_ + entry.name, got, slot.length, slot.file.error());
    }
    slot.file.close();
}

bool DataArea::copyInputs() {
    ReadAhead ahead(threads_, entries_.size(), slots_.size(),
                    [this](std::size_t index, std::size_t slot) { fill(index, slots_[slot]); });
    // The slots whose bytes are gathered stay taken until they are
    // written: at most half the window, so that the rest is read ahead.
    const std::size_t kept = slots_.size() / 2;
    gathered_.reserve(kept);
    for (std::size_t index = 0; index < entries_.size(); ++index) {
        FileDef& entry = entries_[index];
        console() << "Adding file " << shown(entry.name) << " to archive\n";
        index_ = index;
        Prefetched& input = slots_[ahead.take(index)];
        bool goOn = addInput(entry, input);
        input.file.close();
        if (goOn && !gathered_.empty() && index + 1 - released_ >= kept && !flush()) {
            archiveError(outPath_);
            goOn = false;
        }
        if (gathered_.empty()) {
            ahead.release(index);
            released_ = index + 1;
        }
        status_.entryDone();
        if (!goOn) return false;
    }
    // Every input is measured: the data area's length is known.
    status_.setBytes(end_ - dataOffset_);
    if (flush()) return true;
    archiveError(outPath_);
    return false;
}

// Gives the entry its place and bytes, after the lines of what went wrong
// with its input. False when the run must stop, after its line.
bool DataArea::addInput(FileDef& entry, Prefetched& input) {
    if (input.refusal != nullptr) {
        console() << "ERROR: Refusing to read '" << shown(shownFolder_ + entry.name)
                  << "': " << input.refusal
                  << "\n";
        complete_ = false;
        return true;
    }
    if (input.failure.failed() && input.failure.what != Failure::What::shortRead) {
        report(input.failure);
        if (!input.notFound) complete_ = false;
        return true;
    }
    uint64_t from = 0;
    uint32_t length = input.length;
    if (input.isOutput) {
        from = dataOffset_;
        length = static_cast<uint32_t>(end_ - dataOffset_);
    }
    if (end_ + length > UINT32_MAX) {
        tooLarge(outPath_, end_ + length);
        return false;
    }
    if (input.failure.failed()) {
        // A small input that shrank or failed as it was read: the entry
        // stays without data.
        report(input.failure);
        complete_ = false;
        return true;
    }
    if (input.file.isOpen()) return copyLarge(entry, input, from);
    return putSmall(entry, input);
}

// Copies an input that was not read ahead into its place at end_.
bool DataArea::copyLarge(FileDef& entry, Prefetched& input, uint64_t from) {
    const uint32_t length = input.isOutput ? static_cast<uint32_t>(end_ - dataOffset_) : input.length;
    // What is gathered goes first: the output read as an input holds it.
    if (!flush()) {
        archiveError(outPath_);
        return false;
    }
    if (gathering_) gathering_ = room_.fits(out_, outStatus_.identity.volume, length, false);
    const CopyResult copied = copier_.copy(input.file, from, out_, end_, length);
    if (copied.status == CopyResult::Status::writeFailed) {
        archiveError(outPath_);
        return false;
    }
    if (!copied.ok()) {
        // The input shrank or failed under us: the entry stays without data,
        // and what it left behind is cut off again.
        report(shortRead(shownFolder_ + entry.name, copied.copied, length, copied.error));
        complete_ = false;
        if (!out_.truncate(outStatus_, end_)) {
            archiveError(outPath_);
            return false;
        }
        status_.rewind(index_, end_ - dataOffset_);
        return true;
    }
    entry.offset = static_cast<uint32_t>(end_);
    entry.length = length;
    end_ += length;
    return true;
}

// Puts a small input's bytes (read ahead) at end_: gathered while the room
// counted and the file size limit hold them, otherwise written at once.
bool DataArea::putSmall(FileDef& entry, const Prefetched& input) {
    const uint32_t length = input.length;
    entry.offset = static_cast<uint32_t>(end_);
    entry.length = length;
    if (length == 0) return true;
    if (gathering_ && (!room_.fits(out_, outStatus_.identity.volume, length, false) ||
                       end_ + length > sizeLimit_)) {
        gathering_ = false;
    }
    if (!gathering_ || pending_ + length > kGathered) {
        if (!flush()) {
            archiveError(outPath_);
            return false;
        }
    }
    if (!gathering_) {
        if (!out_.writeAt(end_, input.bytes.get(), length)) {
            archiveError(outPath_);
            return false;
        }
        status_.addBytes(length);
    } else {
        gathered_.push_back({input.bytes.get(), length});
        pending_ += length;
    }
    end_ += length;
    return true;
}

// Writes what is gathered, which ends at end_.
bool DataArea::flush() {
    if (pending_ == 0) return true;
    const std::size_t count = pending_;
    pending_ = 0;
    const bool written = out_.writePartsAt(end_ - count, gathered_.data(), gathered_.size());
    gathered_.clear();
    if (!written) return false;
    status_.addBytes(count);
    return true;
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
