#include "entry_pipeline.h"

#include <algorithm>
#include <cstdlib>
#include <streambuf>

#include "byte_copier.h"
#include "console.h"
#include "cpu_relax.h"
#include "interruptions.h"

namespace {

// A stream that appends to whichever string it is pointed at.
class StringSink : public std::streambuf {
public:
    void point(std::string* target) { target_ = target; }

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            target_->push_back(traits_type::to_char_type(c));
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
        target_->append(bytes, static_cast<std::size_t>(count));
        return count;
    }

private:
    std::string* target_ = nullptr;
};

struct SinkHolder {
    StringSink sink;
};

class SlotStream : private SinkHolder, public std::ostream {
public:
    SlotStream() : std::ostream(&sink) {}
    void point(std::string* target) { sink.point(target); }
};

SlotStream& slotStream(std::ostream& stream) { return static_cast<SlotStream&>(stream); }

// About 20 to 50 microseconds of polling before a worker sleeps.
constexpr int kPollRounds = 1000;
// About a microsecond of polling for the lock, which is held for less,
// before a thread sleeps on it.
constexpr int kLockPollRounds = 40;

}  // namespace

unsigned entryThreads() {
    const char* text = std::getenv("ARCTOOLS_THREADS");
    if (text != nullptr && *text != '\0') {
        unsigned long asked = 0;
        const char* digit = text;
        for (; *digit >= '0' && *digit <= '9' && asked <= kMaxThreads; ++digit) {
            asked = asked * 10 + static_cast<unsigned long>(*digit - '0');
        }
        if (*digit == '\0' && asked >= 1 && asked <= kMaxThreads) {
            return static_cast<unsigned>(asked);
        }
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return std::max(1u, std::min(cores, kDefaultThreadCap));
}

std::size_t entriesOpenAhead(std::size_t most, std::size_t perEntry) {
    const std::size_t limit = openFileLimit();
    if (limit <= kFilesBesides) return 0;
    return std::min(most, (limit - kFilesBesides) / std::max<std::size_t>(perEntry, 1));
}

EntryPipeline::EntryPipeline(unsigned threads, std::atomic<uint64_t>* moved)
    : moved_(moved), home_(redirectConsole(nullptr)), out_(home_ != nullptr ? home_ : &console()) {
    redirectConsole(home_);
    copier_.countInto(moved_);
    // Where not even two entries' files fit beside the run's own, the run
    // is sequential.
    if (threads <= 1 || inFlight_ < 2) return;
    slotStream_.reset(new SlotStream);
    const interruptions::Held held;  // the workers start with them held
    // The deciding thread is one of the threads: it has enough to do.
    try {
        for (unsigned i = 1; i < threads; ++i) workers_.emplace_back([this] { work(); });
    } catch (...) {
        // Fewer workers than asked for (none: the run is sequential).
    }
    if (workers_.empty()) slotStream_.reset();
}

EntryPipeline::~EntryPipeline() {
    if (!parallel()) return;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        dropAll(lock);
        quit_ = true;
    }
    workReady_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

bool EntryPipeline::start(std::size_t index) {
    currentIndex_ = index;
    if (!parallel()) return !stopped_;
    if (current_ != nullptr) current_->stage.store(ended);  // decided on this thread alone
    current_ = nullptr;
    // Most often no slot stops the run and there is room for one more: then
    // the lock is not needed (only this thread adds, prints and removes
    // slots; see printReady()).
    if (!printReady() || stopped_ || slots_.size() >= inFlight_) {
        std::unique_lock<std::mutex> lock(mutex_);
        printEnded(lock);
        while (!stopped_ && slots_.size() >= inFlight_) {
            waitForSlot(lock);
            printEnded(lock);
        }
        if (stopped_) {
            redirectConsole(home_);
            return false;
        }
    }
    const bool first = slots_.empty();
    slots_.emplace_back();
    current_ = &slots_.back();
    current_->index = index;
    if (first) {
        // Every earlier entry is printed: this one's lines go out as they come.
        current_->textOut = true;
        redirectConsole(home_);
    } else {
        slotStream(*slotStream_).point(&current_->text);
        redirectConsole(slotStream_.get());
    }
    return true;
}

void EntryPipeline::handOver(std::unique_ptr<Task> task) {
    if (!parallel()) {
        End how = task->run(copier_);
        if (how == End::resume) how = task->resume(copier_);
        task.reset();  // its files are closed before anything else happens
        settle(how, currentIndex_);
        return;
    }
    redirectConsole(home_);
    current_->task = std::move(task);
    // Room for a line or two of its work, taken here, where it is freed.
    current_->workText.reserve(kWorkLines);
    pending_.push_back(current_);
    current_ = nullptr;
    // A turn at the lock costs more than a small entry's work: the tasks
    // are queued a batch at a time, or when the deciding thread waits.
    if (pending_.size() < kBatch) return;
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    lockPolling(lock, kLockPollRounds);
    queuePending();
    // Waking a worker costs as much: idle workers are woken for a batch
    // that no polling worker will see, or when the deciding thread waits.
    // (A worker that stops polling looks at the queue under the lock before
    // it sleeps.)
    if (idle_ > 0 && polling_ == 0 && waiting_.size() >= kBatch) workReady_.notify_one();
    // Where the workers fall behind (few of them, on work that costs more
    // than deciding it), this thread does the oldest waiting work itself
    // until they catch up, as a worker would.
    const std::size_t behind = 2 * kBatch * workers_.size();
    while (waiting_.size() >= behind) {
        Slot* const slot = waiting_.front();
        waiting_.pop_front();
        std::unique_ptr<Task> work = std::move(slot->task);
        ++running_;
        lock.unlock();
        redirectConsole(slotStream_.get());
        perform(*slot, work, copier_, *slotStream_);
        redirectConsole(home_);
        lock.lock();
        --running_;
    }
}

void EntryPipeline::perform(Slot& slot, std::unique_ptr<Task>& task, ByteCopier& copier,
                            std::ostream& stream) {
    slotStream(stream).point(&slot.workText);
    reached(&slot, begun);
    try {
        slot.how = task->run(copier);
    } catch (...) {
        // Taken to the deciding thread, which ends the run with it.
        slot.how = End::abort;
        slot.thrown = std::current_exception();
    }
    // Its work has closed its files. What it holds besides goes back to the
    // slot, to be freed on the deciding thread, which made it (memory freed
    // on another thread than the one that took it costs a lock shared with
    // that thread), or resumed there.
    slot.task = std::move(task);
    reached(&slot, ended);
}

void EntryPipeline::queuePending() {
    if (pending_.empty()) return;
    waiting_.insert(waiting_.end(), pending_.begin(), pending_.end());
    handed_.fetch_add(pending_.size(), std::memory_order_release);
    pending_.clear();
}

bool EntryPipeline::drain() {
    if (!parallel()) return !stopped_;
    std::unique_lock<std::mutex> lock(mutex_);
    if (current_ != nullptr) current_->stage.store(ended);
    current_ = nullptr;
    redirectConsole(home_);
    printEnded(lock);
    while (!stopped_ && !slots_.empty()) {
        waitForSlot(lock);
        printEnded(lock);
    }
    return !stopped_;
}

bool EntryPipeline::stopped(std::size_t& index, End& how) {
    if (!stopped_) return false;
    stopped_ = false;
    index = stopIndex_;
    how = stopHow_;
    return true;
}

void EntryPipeline::settle(End how, std::size_t index) {
    if (how == End::failed) ++failures_;
    if (how == End::stop || how == End::abort) {
        stopped_ = true;
        stopIndex_ = index;
        stopHow_ = how;
    }
}

void EntryPipeline::waitForSlot(std::unique_lock<std::mutex>& lock) {
    queuePending();
    if (!waiting_.empty()) workReady_.notify_all();
    Slot* const first = &slots_.front();
    watched_.store(first);
    const int stage = first->stage.load();
    if (stage == deciding || (stage == begun && first->textOut)) {
        deciderWaits_ = true;
        slotEnded_.wait(lock);
        deciderWaits_ = false;
    }
    watched_.store(nullptr);
}

void EntryPipeline::waitForWorker(std::unique_lock<std::mutex>& lock) {
    deciderWaits_ = true;
    slotEnded_.wait(lock);
    deciderWaits_ = false;
}

void EntryPipeline::reached(Slot* slot, Stage stage) {
    slot->stage.store(stage);
    // Once ended, the slot may be gone: only its address is compared.
    if (watched_.load() != slot) return;
    std::lock_guard<std::mutex> lock(mutex_);
    slotEnded_.notify_one();
}

void EntryPipeline::write(const std::string& text) {
    if (!text.empty()) out_->write(text.data(), static_cast<std::streamsize>(text.size()));
}

void EntryPipeline::printEnded(std::unique_lock<std::mutex>& lock) {
    while (!slots_.empty()) {
        Slot& slot = slots_.front();
        const int stage = slot.stage.load();
        if (stage == deciding) return;
        // Only this thread prints and removes slots, and no thread writes
        // what it prints any more: the lock is not needed while the lines go
        // out.
        if (!slot.textOut) {
            slot.textOut = true;
            lock.unlock();
            write(slot.text);
            lock.lock();
        }
        if (stage == begun) return;
        lock.unlock();
        write(slot.workText);
        lock.lock();
        if (slot.how == End::resume) resume(slot, lock);
        settle(slot.how, slot.index);
        const std::exception_ptr thrown = slot.thrown;
        slots_.pop_front();
        if (stopped_) {
            dropAll(lock);
            if (thrown) std::rethrow_exception(thrown);
            return;
        }
    }
}

bool EntryPipeline::printReady() {
    while (!slots_.empty()) {
        Slot& slot = slots_.front();
        const int stage = slot.stage.load();
        if (stage == deciding) return true;
        if (!slot.textOut) {
            slot.textOut = true;
            write(slot.text);
        }
        if (stage == begun) return true;
        if (slot.how == End::stop || slot.how == End::abort || slot.how == End::resume) {
            return false;
        }
        write(slot.workText);
        settle(slot.how, slot.index);
        slots_.pop_front();
    }
    return true;
}

void EntryPipeline::resume(Slot& slot, std::unique_lock<std::mutex>& lock) {
    // What was handed after it has ended: nothing done ahead of this entry
    // is still under way while it is resumed.
    queuePending();
    while (!waiting_.empty() || running_ > 0) {
        workReady_.notify_all();
        waitForWorker(lock);
    }
    std::unique_ptr<Task> task = std::move(slot.task);
    lock.unlock();
    std::ostream* const before = redirectConsole(home_);
    slot.how = task->resume(copier_);
    task.reset();
    redirectConsole(before);
    lock.lock();
}

void EntryPipeline::hurry() {
    if (!parallel()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queuePending();
        if (waiting_.empty()) return;
    }
    workReady_.notify_all();
}

void EntryPipeline::dropAll(std::unique_lock<std::mutex>& lock) {
    pending_.clear();
    waiting_.clear();
    while (running_ > 0) waitForWorker(lock);
    slots_.clear();  // the work never taken is dropped with its files
    current_ = nullptr;
    redirectConsole(home_);
}

void EntryPipeline::work() {
    SlotStream stream;
    redirectConsole(&stream);
    ByteCopier copier;
    copier.countInto(moved_);
    Slot* batch[kBatch];
    std::unique_ptr<Task> tasks[kBatch];
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (waiting_.size() < kBatch && !quit_) {
            // More work most often follows within microseconds: polled for
            // a while, until a batch waits, it needs no wake-up and no turn
            // at the lock for each task.
            const std::size_t batch =
                handed_.load(std::memory_order_relaxed) + (kBatch - waiting_.size());
            ++polling_;
            lock.unlock();
            pollFor([&] { return handed_.load(std::memory_order_acquire) >= batch; }, kPollRounds);
            lockPolling(lock, kLockPollRounds);
            --polling_;
        }
        ++idle_;
        workReady_.wait(lock, [this] { return quit_ || !waiting_.empty(); });
        --idle_;
        if (waiting_.empty()) break;
        // A share of what waits, so that the other workers get some too.
        const std::size_t share = (waiting_.size() + workers_.size() - 1) / workers_.size();
        const std::size_t count = std::min(share, kBatch);
        for (std::size_t i = 0; i < count; ++i) {
            batch[i] = waiting_.front();
            waiting_.pop_front();
            tasks[i] = std::move(batch[i]->task);
        }
        running_ += count;
        lock.unlock();
        for (std::size_t i = 0; i < count; ++i) perform(*batch[i], tasks[i], copier, stream);
        lockPolling(lock, kLockPollRounds);
        running_ -= count;
        if (deciderWaits_) slotEnded_.notify_one();
    }
}
