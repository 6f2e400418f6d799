/*
 * Entries are worked on by several threads while their console lines come out in entry order. The
 * deciding thread calls start() for an entry, prints into that entry's slot and may pass the
 * remaining work to a worker with handOver(); drain() waits for what is still open. The mutex
 * guards the queue and the state of the slots. Without workers, handOver() runs the task at once
 * on the calling thread. An entry that ends in stop or abort makes start() and drain() return
 * false until stopped() has reported it.
 */
#include "entry_pipeline.h"

#include <algorithm>
#include <cstdlib>
#include <streambuf>

#include "console.h"

#ifndef _WIN32
#include <csignal>
#include <pthread.h>
#endif

namespace {

// A stream that appends to whichever string it is pointed at.
class StringSink : public std::streambuf {
public:
    void point(std::string* target) { target_ = target; }

protected:
    // No put area is set, so characters land in the string at once. point() must have named a
    // string before the first write.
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

// A base and not a member: bases are built in order, so the sink exists when its address goes to
// std::ostream.
struct SinkHolder {
    StringSink sink;
};

class SlotStream : private SinkHolder, public std::ostream {
public:
    SlotStream() : std::ostream(&sink) {}
    void point(std::string* target) { sink.point(target); }
};

SlotStream& slotStream(std::ostream& stream) { return static_cast<SlotStream&>(stream); }

#ifndef _WIN32
// The signals whose handler removes a file being replaced (replacement.cpp)
// are held on the workers, so that the deciding thread takes them.
class WorkerSignals {
public:
    // A new thread inherits the signal mask of the one that starts it. The signals are therefore
    // blocked while the workers start, and the destructor gives the deciding thread its old mask
    // back.
    WorkerSignals() {
        sigset_t held;
        sigemptyset(&held);
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&held, signal);
        pthread_sigmask(SIG_BLOCK, &held, &previous_);
    }
    ~WorkerSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    WorkerSignals(const WorkerSignals&) = delete;
    WorkerSignals& operator=(const WorkerSignals&) = delete;

private:
    sigset_t previous_;
};
#else
struct WorkerSignals {
    WorkerSignals() {}
};
#endif

}  // namespace

unsigned entryThreads() {
    const char* text = std::getenv("ARCTOOLS_THREADS");
    if (text != nullptr && *text != '\0') {
        unsigned long asked = 0;
        const char* digit = text;
        // Stops once the value passes kMaxThreads, so a long row of digits cannot overflow; the
        // check below then refuses it. "4x" stops at the x and is refused too.
        for (; *digit >= '0' && *digit <= '9' && asked <= kMaxThreads; ++digit) {
            asked = asked * 10 + static_cast<unsigned long>(*digit - '0');
        }
        if (*digit == '\0' && asked >= 1 && asked <= kMaxThreads) {
            return static_cast<unsigned>(asked);
        }
    }
    // hardware_concurrency() may return 0 when the number is unknown; the outer max turns that
    // into 1.
    const unsigned cores = std::thread::hardware_concurrency();
    return std::max(1u, std::min(cores, kDefaultThreadCap));
}

// out_ is taken now because redirectConsole() later changes what console() returns on this thread.
EntryPipeline::EntryPipeline(unsigned threads) : out_(&console()) {
    if (threads <= 1) return;
    slotStream_.reset(new SlotStream);
    const WorkerSignals held;  // the workers start with them held
    try {
        for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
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
        // Set under the lock, so that a worker about to sleep cannot miss it.
        quit_ = true;
    }
    workReady_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

bool EntryPipeline::start(std::size_t index) {
    currentIndex_ = index;
    if (!parallel()) return !stopped_;
    std::unique_lock<std::mutex> lock(mutex_);
    // An entry that was not handed over ends here, when the next one starts.
    if (current_ != nullptr) current_->ended = true;
    current_ = nullptr;
    printEnded(lock);
    // Ended slots waiting behind a running one count too, which limits how many entries' lines
    // pile up.
    while (!stopped_ && slots_.size() >= kInFlight) {
        deciderWaits_ = true;
        slotEnded_.wait(lock);
        deciderWaits_ = false;
        printEnded(lock);
    }
    if (stopped_) {
        redirectConsole(nullptr);
        return false;
    }
    // waiting_ and current_ point at slots, so slots_ must not move its elements when one is added
    // at the back or removed at the front.
    slots_.emplace_back();
    current_ = &slots_.back();
    current_->index = index;
    slotStream(*slotStream_).point(&current_->text);
    redirectConsole(slotStream_.get());
    return true;
}

void EntryPipeline::handOver(std::unique_ptr<Task> task) {
    if (!parallel()) {
        const End how = task->run(copier_);
        task.reset();  // its files are closed before anything else happens
        settle(how, currentIndex_);
        return;
    }
    // Once queued, the slot's text belongs to a worker, so this thread stops printing into it
    // first.
    redirectConsole(nullptr);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        current_->task = std::move(task);
        waiting_.push_back(current_);
        current_ = nullptr;
    }
    workReady_.notify_one();
}

bool EntryPipeline::drain() {
    if (!parallel()) return !stopped_;
    std::unique_lock<std::mutex> lock(mutex_);
    if (current_ != nullptr) current_->ended = true;
    current_ = nullptr;
    redirectConsole(nullptr);
    printEnded(lock);
    while (!stopped_ && !slots_.empty()) {
        deciderWaits_ = true;
        slotEnded_.wait(lock);
        deciderWaits_ = false;
        printEnded(lock);
    }
    return !stopped_;
}

bool EntryPipeline::stopped(std::size_t& index, End& how) {
    // Read without the lock, since settle() sets stopped_ on the deciding thread. Asking clears
    // the stop, so it is reported once.
    if (!stopped_) return false;
    stopped_ = false;
    index = stopIndex_;
    how = stopHow_;
    return true;
}

// Runs in entry order: if entry 9 stops while entry 7 is still running, 7 and 8 are settled first.
void EntryPipeline::settle(End how, std::size_t index) {
    if (how == End::failed) ++failures_;
    if (how == End::stop || how == End::abort) {
        stopped_ = true;
        stopIndex_ = index;
        stopHow_ = how;
    }
}

// Takes and returns the lock held. With slot 5 running and 6 and 7 ended nothing is printed; once
// 5 ends, all three can go out.
void EntryPipeline::printEnded(std::unique_lock<std::mutex>& lock) {
    while (!slots_.empty() && slots_.front().ended) {
        Slot& slot = slots_.front();
        // No worker writes into an ended slot, and only this thread removes
        // slots: the lock is not needed while the lines go out.
        lock.unlock();
        out_->write(slot.text.data(), static_cast<std::streamsize>(slot.text.size()));
        lock.lock();
        settle(slot.how, slot.index);
        slots_.pop_front();
        if (stopped_) {
            dropAll(lock);
            return;
        }
    }
}

void EntryPipeline::dropAll(std::unique_lock<std::mutex>& lock) {
    // Emptying the queue first keeps idle workers from taking more. The wait is needed because a
    // running task still writes into its slot.
    waiting_.clear();
    while (running_ > 0) {
        deciderWaits_ = true;
        slotEnded_.wait(lock);
        deciderWaits_ = false;
    }
    slots_.clear();  // the work never taken is dropped with its files
    current_ = nullptr;
    redirectConsole(nullptr);
}

void EntryPipeline::work() {
    SlotStream stream;
    redirectConsole(&stream);
    ByteCopier copier;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        workReady_.wait(lock, [this] { return quit_ || !waiting_.empty(); });
        if (waiting_.empty()) break;
        Slot* slot = waiting_.front();
        waiting_.pop_front();
        // Counted under the same lock that took the slot, so dropAll() cannot clear a slot in use.
        ++running_;
        std::unique_ptr<Task> task = std::move(slot->task);
        lock.unlock();
        stream.point(&slot->text);
        const End how = task->run(copier);
        task.reset();  // its files are closed before the entry counts as ended
        stream.flush();
        lock.lock();
        slot->how = how;
        slot->ended = true;
        --running_;
        // deciderWaits_ is set under the mutex before the wait begins, so skipping the notify
        // loses no wake-up.
        if (deciderWaits_) slotEnded_.notify_one();
    }
}
