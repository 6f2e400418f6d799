#include "extractor.h"

#include <cstdint>
#include <utility>

#include "archive_layout.h"
#include "archive_reader.h"
#include "file_load.h"
#include "command_line.h"
#include "console.h"
#include "entry_pipeline.h"
#include "file_list.h"
#include "paths.h"
#include "replacement.h"
#include "system_file.h"

namespace {

// Opens `path` for writing without truncating it; for a file that was there
// already, `status` tells which file it is.
bool openTarget(const std::string& path, SystemFile& file, FileStatus& status) {
    return file.openForWriting(path) && (file.created() || file.status(status));
}

// Where every entry's bytes come from. They are copied from the archive on
// disk, except once the run is about to truncate the archive itself (an
// entry's file or the file list that is the archive under another name or as
// a hard link): then the whole archive is loaded first and every later entry
// is written from that copy, so each gets the archive's original bytes.
class ArchiveSource {
public:
    ArchiveSource(SystemFile& file, const std::string& path, uint32_t length,
                  const FileIdentity& identity)
        : file_(file), path_(path), length_(length), identity_(identity) {}

    // Empties `target`, opened by openTarget, so that it can be written from
    // its first byte; when it is the archive, the archive is loaded first.
    bool empty(SystemFile& target, const FileStatus& status) {
        if (target.created()) return true;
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

// Writes one entry's data into `target`, opened by openTarget. False, after
// its error line, when the file could not be written whole.
bool extractEntry(const std::string& outFolder, const FileDef& entry, SystemFile& target,
                  const FileStatus& status, ArchiveSource& source, ByteCopier& copier) {
    if (source.empty(target, status)) {
        const CopyResult copied = source.writeTo(target, entry.offset, entry.length, copier);
        const bool closed = target.close();
        if (copied.ok() && closed) return true;
        if (copied.status == CopyResult::Status::sourceEnded ||
            copied.status == CopyResult::Status::readFailed) {
            // The archive shrank or failed under us: nothing is made up.
            report(shortRead(source.path(), copied.copied, entry.length, copied.error));
            return false;
        }
    }
    console() << "ERROR: Could not save file '" << shownPath(outFolder, entry.name) << "'\n";
    return false;
}

// The files that an entry must not be written into, told by identity: the
// file list (the new one and, while it stands, the old one) and the file
// that the console lines go to.
class Protected {
public:
    explicit Protected(const FileReplacement& list) {
        if (list.written().kind == FileKind::regular) lists_[count_++] = list.written().identity;
        if (list.hadFile() && list.previous().kind == FileKind::regular) {
            lists_[count_++] = list.previous().identity;
        }
        console_ = consoleFile();
    }

    // Why `path` must not be written, or an empty string. Only a file that
    // exists can be one of them; a missing one costs one status call.
    std::string refusal(const std::string& path) const {
        if (count_ == 0 && console_ == nullptr) return std::string();
        bool exists = false;
        FileStatus status;
        int error = 0;
        if (!pathStatus(path, exists, status, error) || !exists) return std::string();
        if (status.kind != FileKind::regular) return std::string();
        for (int i = 0; i < count_; ++i) {
            if (status.identity == lists_[i]) return "it is the path of the file list";
        }
        if (console_ != nullptr && status.identity == *console_) {
            return "it is where the console lines go";
        }
        return std::string();
    }

private:
    FileIdentity lists_[2];
    int count_ = 0;
    const FileIdentity* console_ = nullptr;
};

// Opens the new file list, which takes the old one's place only when it is
// complete. False, after its line, when no list will be written.
bool openList(FileReplacement& listFile, const std::string& listPath, ArchiveSource& source) {
    bool opened = listFile.open(listPath);
    if (opened && listFile.hadFile() && listFile.previous().kind == FileKind::regular &&
        consoleFile() != nullptr && listFile.previous().identity == *consoleFile()) {
        console() << "ERROR: Refusing to write '" << shownPath(listPath)
                  << "': it is where the console lines go\n";
        listFile.abandon();
        return false;
    }
    // Written in place (a device, or a folder where no new file may be
    // made), the old list may be the archive itself.
    opened = opened && (!listFile.inPlace() || source.empty(listFile.file(), listFile.written()));
    if (!opened) {
        console() << "ERROR: Could not save file list '" << shownPath(listPath) << "'\n";
    }
    return opened;
}

// Writes the entries with data, one at a time as the directory gives them:
// each entry's data go straight from the archive file to the entry's file.
// A file that the run has just created is written by a worker thread (see
// entry_pipeline.h for why the order stays that of one thread).
class Unpacking {
public:
    Unpacking(const std::string& outFolder, ArchiveSource& source, uint32_t archiveLength,
              const Protected& protectedFiles)
        : outFolder_(outFolder),
          source_(source),
          archiveLength_(archiveLength),
          protected_(protectedFiles),
          pipeline_(entryThreads()) {}

    // Writes entry `index`; false when it is refused or not written whole
    // on this thread.
    bool write(uint32_t index, const FileDef& entry);
    // Waits for the workers; false when a file they wrote is not whole.
    bool finish() {
        pipeline_.drain();
        return pipeline_.failures() == 0;
    }

private:
    const std::string& outFolder_;
    ArchiveSource& source_;
    const uint32_t archiveLength_;
    const Protected& protected_;
    EntryPipeline pipeline_;
};

bool Unpacking::write(uint32_t index, const FileDef& entry) {
    std::string refusal = entryRefusal(outFolder_, entry, archiveLength_);
    // ".." is resolved in the name's text: it never walks back out of a
    // symbolic link that is already in the folder.
    const std::string openPath = refusal.empty() ? openedPath(outFolder_, entry.name) : "";
    // A file that the run creates here named nothing before, so it is none
    // of the files that must not be written: no need to look.
    SystemFile target;
    const bool created = refusal.empty() && pipeline_.parallel() && target.create(openPath);
    if (refusal.empty() && !created) {
        // A file that was there already: every earlier entry ends first.
        pipeline_.drain();
        refusal = protected_.refusal(openPath);
    }
    pipeline_.start(index);
    // Done on this thread, its lines go out as they are printed.
    if (!created) pipeline_.drain();
    if (!refusal.empty()) {
        console() << "ERROR: Refusing to write '" << shownPath(outFolder_, entry.name)
                  << "': " << refusal << "\n";
        return false;
    }
    console() << "Extracting: " << shown(entry.name) << "\n";
    if (created) {
        pipeline_.hand([this, entry, target = std::move(target)](ByteCopier& copier) mutable {
            return extractEntry(outFolder_, entry, target, FileStatus(), source_, copier)
                       ? EntryPipeline::End::done
                       : EntryPipeline::End::failed;
        });
        return true;
    }
    FileStatus status;
    if (!openTarget(openPath, target, status)) {
        console() << "ERROR: Could not save file '" << shownPath(outFolder_, entry.name) << "'\n";
        return false;
    }
    return extractEntry(outFolder_, entry, target, status, source_, pipeline_.copier());
}

}  // namespace

int extractArchive(const std::string& archivePath, const std::string& outFolder) {
    OpenedArchive archive;
    if (!reportOpening(archivePath, openArchive(archivePath, archive))) {
        return -1;
    }
    const std::string shownArchive = displayedPath(archivePath);
    ArchiveSource source(archive.file, shownArchive, archive.length, archive.identity);
    const std::string listPath = outFolder + kFileListName;
    FileReplacement listFile("arcsplit");
    const bool listOpened = openList(listFile, listPath, source);
    bool complete = listOpened;
    const Protected protectedFiles(listFile);
    ListWriter list(listFile.file());

    Unpacking unpacking(outFolder, source, archive.length, protectedFiles);
    DirectoryCursor directory = archive.directory();
    FileDef entry;
    for (uint32_t index = 0; index < archive.header.fileCount; ++index) {
        directory.next(index, entry);
        if (listOpened) list.add(entry);
        if (hasData(entry) && !unpacking.write(index, entry)) complete = false;
    }
    if (!unpacking.finish()) complete = false;

    // The console lines go out before the list takes the old one's place: a
    // reader that has gone away (SIGPIPE) stops the run with the old list
    // still as it was. The archive is read no more; closed, it may be the
    // file that the list replaces (Windows replaces no file that is open).
    console().flush();
    archive.file.close();
    if (listOpened && !(list.finish() && listFile.commit())) {
        listFile.abandon();
        console() << "ERROR: Could not save file list '" << shownPath(listPath) << "'\n";
        complete = false;
    }
    return complete ? 0 : -1;
}

int arcsplitMain(int argc, const char* const argv[]) {
    const std::vector<Operand> operands = {
        {"<.pac file>", "the archive to unpack"},
        {"<output folder>", "where FileList.txt and the entries go: end it with / for a folder"}};
    if (answersHelpOrVersion(argc, argv, "arcsplit", operands)) {
        return 0;
    }
    if (!hasArgumentCount(argc, argv, operands)) {
        return -1;
    }
    return extractArchive(argv[1], argv[2]);
}
