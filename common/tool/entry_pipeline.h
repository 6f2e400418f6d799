// Spreading the work of many archive entries over worker threads while every
// console line, every byte and the exit status stay exactly those of a run
// on one thread.
//
// Why the order is kept. One thread, the deciding thread, walks the entries
// in order and does everything a run did on one thread, except that it may
// hand the rest of an entry to a worker. arcsplit, the tool that uses it,
// hands over only work whose files nothing else in the run can reach while
// it is in flight: an entry whose file the deciding thread has just created
// (an exclusive create: the path named nothing before), or a small entry
// whose worker makes its file so, ahead of its turn (handAhead()). The
// archive, the file list and the console file existed before the run, so
// none of them is that file; a later entry that reaches it by any spelling,
// link or case folding finds it existing. Work handed ahead that finds
// something at its path changes nothing and is resumed on the deciding
// thread in its turn, once every work handed after it has ended too; how
// arcsplit tells a file that a later entry made ahead is in extractor.cpp.
// Every entry whose open does not create its file is done on the deciding
// thread after drain(): every earlier entry has finished, exactly as on one
// thread. (arcmerge spreads its work another way: its helpers only read,
// and its deciding thread does all the rest; see read_ahead.h.)
//
// The deciding thread makes the decisions and prints; it opens files for
// writing, but for the files made ahead. Where the workers fall behind, it
// also takes waiting work itself, as a worker would. Each entry has a slot;
// while the deciding thread decides an entry, console() on that thread
// writes into the entry's slot
// (or straight to the console when every earlier entry is printed), and a
// worker's console() writes into the slot's second part, the lines of the
// entry's work. Slots are printed strictly in entry order: the first slot
// not yet printed gives its deciding lines as soon as its work has begun on
// a worker, and its work's lines once that work has ended; no later slot
// gives anything before. So an entry's line shows while its work runs, as
// on one thread, and an error that a worker finds follows its entry's line
// and precedes every later entry's line. Between the deciding thread's
// writes and a worker's there is always the queue's mutex or the slot's
// stage (an atomic that the worker sets when it begins and when it has
// ended), so each part of a slot is written by one thread at a time. At
// most kInFlight entries are started and not yet printed, which bounds the
// memory and the open files (one or two per entry).
//
// With one thread (ARCTOOLS_THREADS=1, or one core) there are no workers:
// handed work runs at once on the calling thread and lines go straight to
// the console, which is the sequential run itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "byte_copier.h"
#include "system_file.h"

// How many threads a run spreads its entries over: ARCTOOLS_THREADS when it
// holds a whole number from 1 to kMaxThreads, otherwise the machine's cores,
// at most kDefaultThreadCap.
unsigned entryThreads();
constexpr unsigned kDefaultThreadCap = 8;
constexpr unsigned kMaxThreads = 64;

// How many entries, of `most`, a run may hold open ahead of the one it is
// at, `perEntry` files each, within the process's open-file limit (ulimit
// -n) less kFilesBesides for what the run holds open besides (standard
// streams, the archive or the list, the output and its folder, the folders
// being made): 0 where not even one fits. Work done ahead never needs a file
// that one thread would not have had, so a run that one thread completes
// completes with any number.
std::size_t entriesOpenAhead(std::size_t most, std::size_t perEntry);
constexpr std::size_t kFilesBesides = 32;

class EntryPipeline {
public:
    // How a handed entry's work ended.
    enum class End {
        done,
        failed,  // the entry failed; later entries are not affected
        stop,    // the entry failed and the work of every later entry is void:
                 // it is dropped unprinted, and the caller decides them again
        abort,   // the run ends with this entry; later entries are dropped
        resume   // work handed ahead (handAhead()) could not be done ahead of
                 // its turn: its entry is resumed on the deciding thread
    };

    // `threads` 1 or less: no workers. `moved`: where every copier of the
    // run counts the bytes it copies (ByteCopier::countInto()), or null.
    explicit EntryPipeline(unsigned threads, std::atomic<uint64_t>* moved = nullptr);
    ~EntryPipeline();  // drops what is not printed yet and stops the workers
    EntryPipeline(const EntryPipeline&) = delete;
    EntryPipeline& operator=(const EntryPipeline&) = delete;

    bool parallel() const { return !workers_.empty(); }
    // How many threads besides the calling one do handed work.
    std::size_t workers() const { return workers_.size(); }


    // The most entries started and not yet printed at once, fewer where the
    // open files they hold would not fit (entriesOpenAhead()).
    static constexpr std::size_t kInFlight = 256;

    // Starts entry `index` (the caller's number for it): from here its
    // console lines on this thread go into its slot, until hand() or drain().
    // False, with nothing started, when a stop is waiting for stopped().
    bool start(std::size_t index);

    // Hands the rest of the started entry to a worker (or, without workers,
    // runs it at once): `work` is called as End work(ByteCopier&), with the
    // copier of the thread that runs it. Its lines follow the entry's lines
    // so far.
    template <typename Work>
    void hand(Work work) {
        handOver(std::unique_ptr<Task>(new Job<Work>(std::move(work))));
    }

    // Hands the rest of the started entry to a worker as hand() does, work
    // that may find it cannot be done ahead of its turn: it then ends as
    // End::resume, having changed nothing that a run on one thread would not
    // have changed by then, and `resume` is called on the deciding thread,
    // as End resume(ByteCopier&), once every earlier entry is printed and
    // every work handed after it has ended too, with the console lines going
    // straight out, as on one thread at that entry's turn. Its lines follow
    // the entry's lines so far; its end counts as the entry's.
    template <typename Work, typename Resume>
    void handAhead(Work work, Resume resume) {
        handOver(std::unique_ptr<Task>(new AheadJob<Work, Resume>(std::move(work), std::move(resume))));
    }

    // Puts every handed task where the workers take it, and wakes them: for
    // a caller that is about to wait for handed work by its own means.
    void hurry();

    // Waits until every entry started before the current one has ended and
    // is printed, then prints the current entry's lines so far; its further
    // lines go straight to the console. After a stop or abort found meanwhile
    // (see stopped()), the current entry has been dropped too, and the
    // answer is false. Work that threw on a worker (memory exhausted, say)
    // ends the run as it would on one thread: once its entry's lines are
    // printed, the exception is thrown again here (and from start()).
    bool drain();

    // Does the rest of the started entry on this thread, as a run on one
    // thread does it: after drain(), `work` is called as hand() would call
    // it, and its end counts as a handed entry's does. False, with nothing
    // done, where drain() is.
    template <typename Work>
    bool runHere(Work work) {
        if (!drain()) return false;
        settle(work(copier_), currentIndex_);
        return true;
    }

    // True once a stop or abort was printed; then every entry after it was
    // dropped, and `index` and `how` tell which entry it was and how it
    // ended. Cleared by the call: entries may be started again.
    bool stopped(std::size_t& index, End& how);

    // Entries whose work ended as failed, among those printed.
    std::size_t failures() const { return failures_; }

    // The copier of the deciding thread, for the work it does itself.
    ByteCopier& copier() { return copier_; }

private:
    struct Task {
        virtual ~Task() = default;
        virtual End run(ByteCopier& copier) = 0;
        virtual End resume(ByteCopier&) { return End::done; }
    };
    template <typename Work>
    struct Job : Task {
        explicit Job(Work&& w) : work(std::move(w)) {}
        End run(ByteCopier& copier) override { return work(copier); }
        Work work;
    };
    template <typename Work, typename Resume>
    struct AheadJob : Task {
        AheadJob(Work&& w, Resume&& r) : work(std::move(w)), resumed(std::move(r)) {}
        End run(ByteCopier& copier) override { return work(copier); }
        End resume(ByteCopier& copier) override { return resumed(copier); }
        Work work;
        Resume resumed;
    };
    // Where a slot's entry is: decided or waiting for a worker, its work
    // begun on a worker (the deciding lines may be printed), or ended
    // (nothing more will be written into the slot).
    enum Stage : int { deciding, begun, ended };
    struct Slot {
        std::size_t index = 0;
        std::string text;      // the deciding thread's lines
        std::string workText;  // the lines of the work, by whoever does it
        std::unique_ptr<Task> task;  // handed and not yet taken by a worker, or to resume
        std::atomic<int> stage{deciding};
        bool textOut = false;  // `text` is printed (only the deciding thread reads it)
        End how = End::done;   // set before the stage is ended
        std::exception_ptr thrown;  // what its work threw (it ended as abort), set so too
    };

    void handOver(std::unique_ptr<Task> task);
    // Does `task`, taken from `slot`, on the calling thread, its console
    // lines going through `stream` (a slot stream, the thread's console)
    // into the slot's work lines, and ends the slot.
    void perform(Slot& slot, std::unique_ptr<Task>& task, ByteCopier& copier,
                 std::ostream& stream);
    // With the lock held: the handed tasks not queued yet go to the queue.
    void queuePending();
    void work();
    // With the lock held: prints every leading slot that has ended, up to
    // and including a stop or abort, after which the rest is dropped, and
    // the deciding lines of the first one left once its work has begun.
    void printEnded(std::unique_lock<std::mutex>& lock);
    // Without the lock: prints as printEnded() does, up to a slot that
    // ended as stop or abort, where it stops and answers false (printEnded()
    // takes it from there).
    bool printReady();
    void dropAll(std::unique_lock<std::mutex>& lock);
    // With the lock held, `slot` first and ended as End::resume: waits until
    // every handed work has ended, then resumes the slot's entry on this
    // thread, without the lock, and sets how it ended.
    void resume(Slot& slot, std::unique_lock<std::mutex>& lock);
    // With the lock held: wakes the workers for what waits, then waits until
    // the first slot has something more to print (or a spurious wake-up).
    void waitForSlot(std::unique_lock<std::mutex>& lock);
    // With the lock held: waits until a worker has ended a batch.
    void waitForWorker(std::unique_lock<std::mutex>& lock);
    // A worker's entry reached `stage`: wakes the deciding thread if it
    // waits on that slot.
    void reached(Slot* slot, Stage stage);
    void settle(End how, std::size_t index);
    void write(const std::string& text);

    static constexpr std::size_t kBatch = 8;  // the most a worker takes at once
    static constexpr std::size_t kWorkLines = 128;  // room kept for a handed entry's work lines

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable workReady_;  // workers wait for a task
    std::condition_variable slotEnded_;  // the deciding thread waits for a slot
    std::deque<Slot> slots_;             // started and not printed, in order
    std::deque<Slot*> waiting_;          // handed, not yet taken
    std::vector<Slot*> pending_;         // handed, not yet queued (this thread's alone)
    std::size_t running_ = 0;            // taken by a worker, not ended
    // kInFlight, or fewer where their open files would not fit.
    const std::size_t inFlight_ = entriesOpenAhead(kInFlight, 2);
    std::size_t idle_ = 0;               // workers waiting for a task
    std::size_t polling_ = 0;            // workers polling for a batch
    std::atomic<std::size_t> handed_{0};  // tasks ever handed, for workers that poll
    bool deciderWaits_ = false;
    // The slot whose stage the deciding thread waits on, or null. A worker
    // sets a stage, then reads this; the deciding thread sets this, then
    // reads the stage: one of them sees the other (both sequentially
    // consistent), so no wake-up is lost.
    std::atomic<Slot*> watched_{nullptr};
    bool quit_ = false;
    Slot* current_ = nullptr;  // the entry being decided, while it has a slot
    bool stopped_ = false;
    std::size_t stopIndex_ = 0;
    End stopHow_ = End::done;
    std::size_t failures_ = 0;
    std::size_t currentIndex_ = 0;
    ByteCopier copier_;
    std::atomic<uint64_t>* const moved_;
    std::ostream* home_;  // where this thread's console lines went before
    std::ostream* out_;   // the console, where slots are printed
    std::unique_ptr<std::ostream> slotStream_;  // the deciding thread's way into a slot
};
