#include "extractor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "archive_layout.h"
#include "archive_reader.h"
#include "byte_copier.h"
#include "file_load.h"
#include "command_line.h"
#include "console.h"
#include "disk_room.h"
#include "entry_pipeline.h"
#include "entry_rules.h"
#include "file_list.h"
#include "folder_making.h"
#include "name_folding.h"
#include "path_text.h"
#include "paths.h"
#include "replacement.h"
#include "status_line.h"
#include "system_file.h"

namespace {

void couldNotSave(const std::string& outFolder, const FileDef& entry) {
    console() << "ERROR: Could not save file '" << shownPath(outFolder, entry.name) << "'\n";
}

// Where every entry's bytes come from. They are copied from the archive on
// disk, except once the run is about to truncate the archive itself (an
// entry's file that is the archive under another name or as a hard link):
// then the whole archive is loaded first and every later entry is written
// from that copy, so each gets the archive's original bytes.
class ArchiveSource {
public:
    ArchiveSource(SystemFile& file, const std::string& path, uint32_t length,
                  const FileIdentity& identity)
        : file_(file), path_(path), length_(length), identity_(identity) {}

    // Truncates `target`, a file that was there (`status` tells which), so
    // that it can be written from its first byte; when it is the archive,
    // the archive is loaded first.
    bool truncate(SystemFile& target, const FileStatus& status) {
        if (status.identity == identity_ && copy_.data() == nullptr) {
            const Failure failure = copy_.load(file_, path_, 0, length_);
            report(failure);
            if (failure.failed()) return false;
        }
        return target.truncate(status);
    }

    // Writes the `length` bytes at `offset` to `target`, from its start,
    // with the calling thread's copier.
    CopyResult writeTo(SystemFile& target, uint32_t offset, uint32_t length, ByteCopier& copier) {
        if (copy_.data() == nullptr) return copier.append(file_, offset, target, length);
        CopyResult result;
        if (target.append(copy_.data() + offset, length)) {
            result.copied = length;
            copier.addMoved(length);
        } else {
            result.status = CopyResult::Status::writeFailed;
            result.error = target.error();
        }
        return result;
    }

    const std::string& path() const { return path_; }

private:
    SystemFile& file_;
    const std::string& path_;
    const uint32_t length_;
    const FileIdentity identity_;
    LoadedRange copy_;  // empty until the archive itself is about to be truncated
};

// Writes one entry's data into `target`, empty and with its room taken, and
// closes it. False, after its error line, when the file could not be
// written whole.
bool copyEntry(const std::string& outFolder, const FileDef& entry, SystemFile& target,
               ArchiveSource& source, ByteCopier& copier) {
    const CopyResult copied = source.writeTo(target, entry.offset, entry.length, copier);
    const bool closed = target.close();
    if (copied.ok() && closed) return true;
    if (copied.status == CopyResult::Status::sourceEnded ||
        copied.status == CopyResult::Status::readFailed) {
        // The archive shrank or failed under us: nothing is made up.
        report(shortRead(source.path(), copied.copied, entry.length, copied.error));
    } else {
        couldNotSave(outFolder, entry);
    }
    return false;
}

// The files that an entry must not be written into, told by identity: the
// file list (the new one and, while it stands, the old one and the link at
// its path) and the file that the console lines go to.
class Protected {
public:
    // `listOpened`: a list is being written at `listPath`.
    Protected(const FileReplacement& list, const std::string& listPath, bool listOpened)
        : listPath_(listPath), newList_(listOpened && !list.inPlace()) {
        if (list.written().kind == FileKind::regular) lists_[count_++] = list.written().identity;
        if (list.hadFile() && list.previous().kind == FileKind::regular) {
            lists_[count_++] = list.previous().identity;
        }
        bool exists = false;
        FileStatus atPath;
        int error = 0;
        if (listOpened && linkStatus(listPath, exists, atPath, error) && exists &&
            atPath.kind == FileKind::link) {
            hasLink_ = true;  // a link at the list's path, which the list replaces
            link_ = atPath.identity;
        }
        console_ = consoleFile();
    }

    // Why the symbolic link at `path`, if one is there, must not be
    // replaced by the entry's file, or an empty string: it is the one at the
    // list's path, which the list replaces at the end. Any other link at an
    // entry's path is replaced, not followed.
    std::string linkRefusal(const std::string& path) const {
        if (!hasLink_) return std::string();
        bool exists = false;
        FileStatus status;
        int error = 0;
        if (!linkStatus(path, exists, status, error) || !exists || status.kind != FileKind::link ||
            status.identity != link_) {
            return std::string();
        }
        return kListRefusal;
    }

    // Why `existing`, a file that was there and is now open for the entry
    // (its bytes not touched yet), must not be written, or an empty string.
    std::string refusal(SystemFile& existing) const {
        if (count_ == 0 && console_ == nullptr) return std::string();
        FileStatus status;
        if (!existing.status(status) || status.kind != FileKind::regular) return std::string();
        for (int i = 0; i < count_; ++i) {
            if (status.identity == lists_[i]) return kListRefusal;
        }
        if (console_ != nullptr && status.identity == *console_) {
            return kConsoleRefusal;
        }
        return std::string();
    }

    // Why `made`, a file that the run has just made for `entry`, must not be
    // written: it is at the path of the list, which did not exist and is
    // reached through a link in the folder (the new list would take its
    // place at the end). It is removed again then.
    std::string refusalOfNew(const FileDef& entry, const std::string& path,
                             SystemFile& made) const {
        if (!newList_ || !maySpellTheList(entry.name)) return std::string();
        bool exists = false;
        FileStatus atList;
        FileStatus status;
        int error = 0;
        if (!made.status(status) || !linkStatus(listPath_, exists, atList, error) || !exists ||
            atList.identity != status.identity) {
            return std::string();
        }
        made.close();
        removeFile(path);
        return kListRefusal;
    }

private:
    static constexpr char kListRefusal[] = "it is the path of the file list";

    const std::string listPath_;
    const bool newList_;  // a new list takes the path at the end
    FileIdentity lists_[2];
    int count_ = 0;
    bool hasLink_ = false;
    FileIdentity link_;
    const FileIdentity* console_ = nullptr;
};

// Opens the new file list, which takes the old one's place only when it is
// complete. False, after its line, when no list will be written.
bool openList(FileReplacement& listFile, const std::string& listPath) {
    bool opened = listFile.open(listPath);
    if (opened && refusedAsConsole(listPath, listFile)) {
        listFile.abandon();
        return false;
    }
    if (!opened) {
        console() << "ERROR: Could not save file list '" << shownPath(listPath) << "'\n";
    }
    return opened;
}

// Writes the entries with data, one at a time as the directory gives them:
// each entry's data go straight from the archive file to the entry's file.
// Work is spread over worker threads (see entry_pipeline.h for why the
// order stays that of one thread) while the room counted on its disk holds
// it (see disk_room.h), in two ways:
// - Small entries are handed whole to a worker, up to kGroup consecutive
//   ones at a time, which makes their files ahead of their turn with an
//   exclusive create (the path named nothing before) and writes them, in
//   entry order. Where anything stood at an entry's path, the worker
//   changes nothing more, and that entry and the rest of its group are
//   resumed in their turn, on the deciding thread, as on one thread; from
//   then on files are made on the deciding thread until one of them is
//   new. Where the workers fall behind, the deciding thread takes a group
//   itself (entry_pipeline.h). Two creates reach the same file only when
//   two names lead to it (the same name twice, a link, case folding); the
//   first of them to be made then finds the file there. If that is the
//   earlier entry, which a run on one thread would have made, it is
//   resumed and writes nothing: the later entry's bytes, which a run on
//   one thread writes over it, are already there. It tells so by the
//   identity of the file, which the later entry remembers where its name
//   may reach the file of an earlier entry handed ahead (RecentNames),
//   whichever thread makes it.
// - For any other entry the deciding thread makes (or opens) the file and,
//   when it has just made it, hands the copy into it to a worker.
// Every folder that the deciding thread makes waits until the creates
// handed before it are made, so a create ahead never meets a folder that a
// later entry made.
class Unpacking {
public:
    // `folders`: makes the folders that the entries' files need, or null.
    Unpacking(const std::string& outFolder, ArchiveSource& source, uint32_t archiveLength,
              const Protected& protectedFiles, StatusLine& status, FolderMaker* folders)
        : outFolder_(outFolder),
          source_(source),
          archiveLength_(archiveLength),
          protected_(protectedFiles),
          status_(status),
          folders_(folders),
          pipeline_(entryThreads(), status.bytesMoved()),
          made_(kMadeKept) {}

    // Writes entry `index`; false when it is refused or not written whole
    // on this thread. The entry counts as done once its file is written or
    // not.
    bool write(uint32_t index, const FileDef& entry);
    // Waits for the workers; false when a file they wrote is not whole.
    bool finish() {
        handGroup();
        pipeline_.drain();
        return pipeline_.failures() == 0;
    }
    // Counts the room that `bytes` of the list will take in `list`, at
    // `path`.
    void countList(SystemFile& list, const std::string& path, uint64_t bytes) {
        if (pipeline_.parallel()) room_.fits(list, path, bytes, true);
    }

private:
    // The largest entry whose file is made ahead on a worker: its line is
    // shown once its bytes are written, and in a larger one the create is
    // a small part of the work.
    static constexpr uint32_t kAheadLength = 256 * 1024;
    // How many small entries a worker is handed at once, in entry order,
    // and up to how many bytes of data: the hand-over (a slot, a task, the
    // lines' way back) costs more than a small entry's create and copy,
    // and a group's lines show once its last entry is written.
    static constexpr std::size_t kGroup = 8;
    static constexpr uint64_t kGroupBytes = 64 * 1024;
    // The files made ahead that are remembered, by their turn: more than
    // can be in flight at once.
    static constexpr std::size_t kMadeKept = 2 * EntryPipeline::kInFlight * kGroup;

    // A file made ahead, and the turn of the entry that made it.
    struct Made {
        uint64_t turn = 0;
        FileIdentity identity;
    };
    // An entry whose file is made ahead, in its turn; `remembered`: the
    // file's identity is kept (see open()).
    struct Ahead {
        FileDef entry;
        std::string path;
        uint64_t turn;
        bool remembered;
    };
    // Consecutive entries handed to a worker as one: their files are made
    // and written in entry order, up to the first that finds something at
    // its path (`resumeAt`), from which on they are resumed in turn.
    struct Group {
        uint32_t index = 0;  // of its first entry
        std::vector<Ahead> entries;
        uint64_t bytes = 0;  // of data
        std::size_t resumeAt = 0;
        bool failed = false;  // an entry made ahead was not written whole
    };

    bool mayMakeAhead(const FileDef& entry, const std::string& path);
    void addAhead(uint32_t index, const FileDef& entry, const std::string& path);
    void handGroup();
    bool writeInTurn(const FileDef& entry, const std::string& path, uint64_t turn,
                     ByteCopier& copier);
    void awaitMadeAhead();
    void remember(SystemFile& made, uint64_t turn);
    bool open(const FileDef& entry, const std::string& path, SystemFile& target,
              std::string& refusal, uint64_t turn, bool& madeLater);
    bool prepare(const FileDef& entry, SystemFile& target);
    bool announce(const FileDef& entry, const std::string& refusal);
    bool mayHand(const FileDef& entry, const std::string& path, SystemFile& target);

    const std::string& outFolder_;
    ArchiveSource& source_;
    const uint32_t archiveLength_;
    const Protected& protected_;
    StatusLine& status_;
    FolderMaker* const folders_;
    EntryPipeline pipeline_;
    DiskRoom room_;  // where the entries' files are written (see disk_room.h)
    bool ahead_ = true;        // small entries' files are made ahead
    // Turns of the entries handed to make their files ahead and of those
    // whose files were made here while such a create was not tried yet.
    uint64_t turns_ = 0;
    // Made in a turn, at [turn % kMadeKept]: written by the thread that made
    // the file (a worker ahead, or the deciding thread), read on the
    // deciding thread only once every handed work has ended (before an
    // entry is resumed).
    std::vector<Made> made_;
    std::shared_ptr<Group> group_;  // small entries not handed yet, or null
    // The names of the entries handed ahead lately.
    RecentNames handedAhead_{kMadeKept};
    std::atomic<std::size_t> unmade_{0};  // handed to make a file ahead, not tried yet
    std::atomic<std::size_t> copying_{0};  // larger copies handed to a worker, not done yet
};

// True when the file of `entry`, at `path`, may be made ahead on a worker:
// small, not a name that might spell the list's, and the room it takes is
// counted here.
bool Unpacking::mayMakeAhead(const FileDef& entry, const std::string& path) {
    // While a larger entry's copy is handed and not done, a file made ahead
    // may wait behind it on a worker, and so would the next folder that the
    // deciding thread makes (awaitMadeAhead()).
    return ahead_ && pipeline_.parallel() && entry.length <= kAheadLength &&
           copying_.load(std::memory_order_acquire) == 0 && !maySpellTheList(entry.name) &&
           room_.fitsBeforeMaking(path, entry.length);
}

// Adds entry `index` to the group of small entries to be handed to a worker
// that makes their files and writes them; a full group is handed.
void Unpacking::addAhead(uint32_t index, const FileDef& entry, const std::string& path) {
    if (group_ == nullptr) {
        group_ = std::make_shared<Group>();
        group_->index = index;
        group_->entries.reserve(kGroup);
    }
    // The file is remembered where an earlier entry handed ahead, whose
    // create may come after this one's, may reach it.
    const bool remembered = handedAhead_.add(entry.name);
    group_->entries.push_back({entry, path, ++turns_, remembered});
    group_->bytes += entry.length;
    if (group_->entries.size() == kGroup || group_->bytes >= kGroupBytes) handGroup();
}

// Starts the group of small entries not handed yet, if any, and hands it to
// a worker, which makes their files and writes them, or leaves the rest to
// be resumed in turn from the first that finds something at its path.
void Unpacking::handGroup() {
    if (group_ == nullptr) return;
    std::shared_ptr<Group> group = std::move(group_);
    pipeline_.start(group->index);
    unmade_.fetch_add(group->entries.size(), std::memory_order_relaxed);
    auto work = [this, group](ByteCopier& copier) {
        // Tried, however the creates end (memory running out too).
        struct Tried {
            std::atomic<std::size_t>& unmade;
            std::size_t count;
            ~Tried() { unmade.fetch_sub(count, std::memory_order_release); }
        };
        const Tried tried{unmade_, group->entries.size()};
        for (std::size_t i = 0; i < group->entries.size(); ++i) {
            const Ahead& ahead = group->entries[i];
            SystemFile target;
            if (!target.create(ahead.path)) {
                group->resumeAt = i;
                return EntryPipeline::End::resume;
            }
            if (ahead.remembered) remember(target, ahead.turn);
            announce(ahead.entry, std::string());
            if (!copyEntry(outFolder_, ahead.entry, target, source_, copier)) group->failed = true;
            status_.entryDone();
        }
        return group->failed ? EntryPipeline::End::failed : EntryPipeline::End::done;
    };
    auto resume = [this, group](ByteCopier& copier) {
        ahead_ = false;  // a file was there: most likely the next ones are too
        for (std::size_t i = group->resumeAt; i < group->entries.size(); ++i) {
            const Ahead& ahead = group->entries[i];
            if (!writeInTurn(ahead.entry, ahead.path, ahead.turn, copier)) group->failed = true;
        }
        return group->failed ? EntryPipeline::End::failed : EntryPipeline::End::done;
    };
    pipeline_.handAhead(std::move(work), std::move(resume));
}

// Remembers the identity of the file `made` in `turn`, for an earlier entry
// resumed later that finds it (open()).
void Unpacking::remember(SystemFile& made, uint64_t turn) {
    Made& record = made_[turn % kMadeKept];
    FileStatus status;
    record.identity = made.status(status) ? status.identity : FileIdentity();
    record.turn = turn;
}

// Waits until every file handed to be made ahead has been made (or found
// there): the deciding thread is about to make a file or a folder.
void Unpacking::awaitMadeAhead() {
    handGroup();
    if (unmade_.load(std::memory_order_acquire) == 0) return;
    pipeline_.hurry();
    while (unmade_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

// Opens the entry's file at `path`, or tells in `refusal` why it must not
// be written. A file that the run creates here named nothing before, so it
// is none of the files that must not be written, unless a link in the
// folder leads its name to the list's path. A symbolic link at the path
// itself is replaced, not followed. False when it could not be opened.
// `turn`: the entry was handed to make its file ahead, in that turn, and is
// now resumed (every earlier entry has ended); `madeLater` is then set when
// the file there was made ahead by a later entry, which writes it.
bool Unpacking::open(const FileDef& entry, const std::string& path, SystemFile& target,
                     std::string& refusal, uint64_t turn, bool& madeLater) {
    // A create handed earlier and not tried yet may reach this same file:
    // what is made here is then remembered as a later entry's.
    const bool earlierUnmade = unmade_.load(std::memory_order_acquire) != 0;
    if (!target.create(path)) {
        // A file that was there already: every earlier entry ends first.
        if (turn == 0) pipeline_.drain();
        refusal = protected_.linkRefusal(path);
        if (!refusal.empty()) return false;
        if (!target.openReplacingLink(path)) return false;
        if (!target.created()) {
            FileStatus status;
            if (turn != 0 && target.status(status)) {
                for (const Made& made : made_) {
                    if (made.turn > turn && made.identity == status.identity) madeLater = true;
                }
                if (madeLater) return true;
            }
            // What was there is checked as it is now open: its bytes are
            // only cut once it passes.
            refusal = protected_.refusal(target);
            if (!refusal.empty()) {
                target.close();
                return false;
            }
        }
    }
    if (target.created()) {
        if (earlierUnmade && handedAhead_.mayReach(entry.name)) remember(target, ++turns_);
        ahead_ = true;  // a new file: the next ones may be made ahead again
        refusal = protected_.refusalOfNew(entry, path, target);
    }
    return refusal.empty();
}

// Makes `target`, a file that was there, empty for the entry's bytes, here
// on the deciding thread. False after its error line.
bool Unpacking::prepare(const FileDef& entry, SystemFile& target) {
    FileStatus status;
    if (target.created() || (target.status(status) && source_.truncate(target, status))) return true;
    couldNotSave(outFolder_, entry);
    return false;
}

// Counts the room that the entry's bytes take (every entry's, in entry
// order); true when a worker may write them: a file the run has just made,
// while everything counted fits (see disk_room.h).
bool Unpacking::mayHand(const FileDef& entry, const std::string& path, SystemFile& target) {
    return pipeline_.parallel() && room_.fits(target, path, entry.length, true) &&
           target.created();
}

// Prints the entry's first line: why it is refused (the entry is then done)
// or that it is extracted. False when it is refused.
bool Unpacking::announce(const FileDef& entry, const std::string& refusal) {
    if (!refusal.empty()) {
        console() << "ERROR: Refusing to write '" << shownPath(outFolder_, entry.name)
                  << "': " << refusal << "\n";
        status_.entryDone();
        return false;
    }
    console() << "Extracting: " << shown(entry.name) << "\n";
    return true;
}

// Writes an entry handed to make its file ahead that found something at its
// path, in its turn `turn`, on the deciding thread, as one thread does.
bool Unpacking::writeInTurn(const FileDef& entry, const std::string& path, uint64_t turn,
                            ByteCopier& copier) {
    SystemFile target;
    std::string refusal;
    bool madeLater = false;
    const bool opened = open(entry, path, target, refusal, turn, madeLater);
    if (!announce(entry, refusal)) return false;
    bool written = opened;
    if (!opened) {
        couldNotSave(outFolder_, entry);
    } else if (madeLater) {
        target.close();  // the later entry's bytes are the ones that stay
    } else {
        written = prepare(entry, target) && copyEntry(outFolder_, entry, target, source_, copier);
    }
    status_.entryDone();
    return written;
}

bool Unpacking::write(uint32_t index, const FileDef& entry) {
    std::string refusal = entryRefusal(outFolder_, entry, archiveLength_);
    // The folders it needs, made here on the deciding thread, in entry
    // order, under the same rules as the file. Each takes room on its disk
    // as a file does: once it might not fit, every earlier entry ends first.
    Failure unmade;
    if (refusal.empty() && folders_ != nullptr) {
        unmade = folders_->make(entry.name, refusal, [this](uint64_t volume) {
            awaitMadeAhead();
            if (pipeline_.parallel() && !room_.fitsFolder(volume)) pipeline_.drain();
        });
    }
    // ".." is resolved in the name's text: it never walks back out of a
    // symbolic link that is already in the folder.
    const std::string path = refusal.empty() ? openedPath(outFolder_, entry.name) : "";
    if (refusal.empty() && !unmade.failed() && mayMakeAhead(entry, path)) {
        addAhead(index, entry, path);
        return true;  // its failure, if any, counts among the pipeline's
    }
    handGroup();  // the earlier entries start first
    SystemFile target;
    bool opened = false;
    bool madeLater = false;
    if (refusal.empty() && !unmade.failed()) {
        opened = open(entry, path, target, refusal, 0, madeLater);
    }
    pipeline_.start(index);
    // An entry that is not handed over prints its lines as they come.
    const bool handing = opened && target.created() && pipeline_.parallel();
    if (!handing) pipeline_.drain();
    if (!announce(entry, refusal)) return false;
    if (unmade.failed()) {
        report(unmade);
        status_.entryDone();
        return false;
    }
    if (!opened) {
        couldNotSave(outFolder_, entry);
        status_.entryDone();
        return false;
    }
    if (!prepare(entry, target)) {
        status_.entryDone();
        return false;
    }
    const bool toWorker = mayHand(entry, path, target);
    auto copy = [this, entry, target = std::move(target)](ByteCopier& copier) mutable {
        const bool written = copyEntry(outFolder_, entry, target, source_, copier);
        status_.entryDone();
        return written ? EntryPipeline::End::done : EntryPipeline::End::failed;
    };
    if (handing && toWorker && entry.length <= kAheadLength) {
        pipeline_.hand(std::move(copy));
        return true;
    }
    if (handing && toWorker) {
        copying_.fetch_add(1, std::memory_order_relaxed);
        pipeline_.hand([this, copy = std::move(copy)](ByteCopier& copier) mutable {
            const EntryPipeline::End end = copy(copier);
            copying_.fetch_sub(1, std::memory_order_release);
            return end;
        });
        return true;
    }
    if (handing) {
        // Not handed after all: written here, after every earlier entry.
        pipeline_.runHere(std::move(copy));
        return true;  // its failure, if any, counts among the pipeline's
    }
    return copy(pipeline_.copier()) == EntryPipeline::End::done;
}

// The bytes that the entries with data hold inside the archive: what the run
// writes, for its status line.
uint64_t dataBytes(const OpenedArchive& archive) {
    uint64_t total = 0;
    DirectoryCursor directory = archive.directory();
    FileDef entry;
    for (uint32_t index = 0; index < archive.header.fileCount; ++index) {
        directory.next(index, entry);
        if (hasData(entry) && uint64_t{entry.offset} + entry.length <= archive.length) {
            total += entry.length;
        }
    }
    return total;
}

}  // namespace

int extractArchive(const std::string& archivePath, const std::string& outFolder,
                   bool makeFolders) {
    OpenedArchive archive;
    if (!reportOpening(archivePath, openArchive(archivePath, archive))) {
        return -1;
    }
    const std::string shownArchive = displayedPath(archivePath);
    ArchiveSource source(archive.file, shownArchive, archive.length, archive.identity);
    const std::string listPath = outFolder + kFileListName;
    // A symbolic link at the list's path is replaced, as an entry's is.
    FileReplacement listFile("arcsplit", FileReplacement::LinkAtPath::replaced);
    const bool listOpened = openList(listFile, listPath);
    bool complete = listOpened;
    const Protected protectedFiles(listFile, listPath, listOpened);
    // A list written in place is held until the end, so that the old one
    // stays whole while the entries are written.
    ListWriter list(listFile.file(), listFile.inPlace());

    // The data are measured only where a status line may show them.
    StatusLine status("arcsplit", archive.header.fileCount,
                      StatusLine::possible() ? dataBytes(archive) : 0);
    FolderMaker folders(outFolder);
    Unpacking unpacking(outFolder, source, archive.length, protectedFiles, status,
                        makeFolders ? &folders : nullptr);
    // A list line takes at most twice its directory entry's bytes.
    if (listOpened) {
        unpacking.countList(listFile.file(), listPath, 2 * uint64_t{archive.header.dataOffset});
    }
    DirectoryCursor directory = archive.directory();
    FileDef entry;
    for (uint32_t index = 0; index < archive.header.fileCount; ++index) {
        directory.next(index, entry);
        if (listOpened) list.add(entry);
        if (!hasData(entry)) {
            status.entryDone();  // listed, nothing to write
        } else if (!unpacking.write(index, entry)) {
            complete = false;
        }
    }
    if (!unpacking.finish()) complete = false;

    // The console lines go out before the list takes the old one's place: a
    // reader that has gone away (SIGPIPE) stops the run with the old list
    // still as it was. The archive is read no more; closed, it may be the
    // file that the list replaces (Windows replaces no file that is open).
    console().flush();
    archive.file.close();
    // A list copied over the old one is the last of the work the line shows.
    status.finishing("file list", list.size());
    if (listOpened && !(list.finish() && listFile.commit(list.size()))) {
        listFile.abandon();
        console() << "ERROR: Could not save file list '" << shownPath(listPath) << "'";
        if (!listFile.keptAs().empty()) {
            console() << ": the new list is kept as '" << shownPath(listFile.keptAs()) << "'";
        }
        console() << "\n";
        complete = false;
    }
    return complete ? 0 : -1;
}

int arcsplitMain(int argc, const char* const argv[]) {
    const std::vector<Operand> operands = {
        {"<.pac file>", "the archive to unpack"},
        {"<output folder>",
         "where FileList.txt and the entries go (a path prefix unless it names a folder)"}};
    const std::vector<Option> options = {
        {"-p", "--parents",
         "make the folders the entries need inside the output folder, as mkdir -p does"}};
    if (answersHelpOrVersion(argc, argv, "arcsplit", operands, options)) {
        return 0;
    }
    const CommandLine line = readCommandLine(argc, argv, options);
    if (!hasOperandCount(line, argc, argv, operands)) {
        return -1;
    }
    return extractArchive(line.operands[0], folderArgument(line.operands[1]), line.set[0]);
}
