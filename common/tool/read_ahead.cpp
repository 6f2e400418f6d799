#include "read_ahead.h"

#include <utility>

#include "cpu_relax.h"
#include "interruptions.h"

namespace {

// About 20 to 50 microseconds of polling before a thread sleeps.
constexpr int kPollRounds = 1000;

}  // namespace

ReadAhead::ReadAhead(unsigned threads, std::size_t count, std::size_t window, Fill fill)
    : count_(count),
      window_(window == 0 ? 1 : window),
      fill_(std::move(fill)),
      filled_(new std::atomic<std::size_t>[window_]),
      thrown_(new std::exception_ptr[window_]) {
    for (std::size_t i = 0; i < window_; ++i) filled_[i].store(0, std::memory_order_relaxed);
    if (threads <= 1 || count < 2) return;
    const interruptions::Held held;  // the helpers start with them held
    try {
        for (unsigned i = 1; i < threads; ++i) helpers_.emplace_back([this] { help(); });
    } catch (...) {
        // Fewer helpers than asked for (none: every entry is filled by take()).
    }
}

ReadAhead::~ReadAhead() {
    stop_.store(true);
    {
        std::lock_guard<std::mutex> lock(mutex_);
    }
    windowMoved_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
}

std::size_t ReadAhead::take(std::size_t index) {
    const std::size_t slot = slotOf(index);
    std::size_t unclaimed = index;
    if (next_.compare_exchange_strong(unclaimed, index + 1)) {
        fill_(index, slot);
        return slot;
    }
    // A helper has it. Until it is done, this thread fills later entries
    // itself rather than wait; with nothing left to fill, the helper is most
    // often done by now, or nearly.
    while (filled_[slot].load(std::memory_order_acquire) != index + 1) {
        if (fillAhead()) continue;
        if (pollFor([&] { return filled_[slot].load(std::memory_order_acquire) == index + 1; },
                    kPollRounds)) {
            break;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        awaited_.store(index + 1);
        while (filled_[slot].load() != index + 1) filledOne_.wait(lock);
        awaited_.store(0);
        break;
    }
    if (thrown_[slot]) {
        std::exception_ptr thrown;
        std::swap(thrown, thrown_[slot]);
        std::rethrow_exception(thrown);
    }
    return slot;
}

bool ReadAhead::fillAhead() {
    std::size_t next = next_.load();
    // The window ends a window's length after the last entry released.
    if (next >= count_ || next >= released_.load() + window_) return false;
    if (!next_.compare_exchange_strong(next, next + 1)) return true;  // taken meanwhile: look again
    fillClaimed(next);
    return true;
}

void ReadAhead::fillClaimed(std::size_t index) {
    const std::size_t slot = slotOf(index);
    try {
        fill_(index, slot);
    } catch (...) {
        thrown_[slot] = std::current_exception();
    }
    filled_[slot].store(index + 1);
}

void ReadAhead::release(std::size_t index) {
    released_.store(index + 1);
    // A waiting helper is woken once the window has moved far enough for
    // it (see help()).
    if (helpersWaiting_.load() && next_.load() < index + 1 + window_ - window_ / 4) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            helpersWaiting_.store(false);
        }
        windowMoved_.notify_one();
    }
}

void ReadAhead::help() {
    for (;;) {
        std::size_t index = next_.load();
        if (stop_.load(std::memory_order_relaxed) || index >= count_) return;
        if (index >= released_.load() + window_) {
            // The window is full: wait until the deciding thread has moved
            // it on by a quarter, so that one wake-up is worth several fills.
            // The flag is raised before each look at the window, and
            // release() reads it after moving the window: one of the two
            // sees the other, so no wake-up is lost; release() lowers it as
            // it wakes one helper, which wakes the next while there is room.
            {
                std::unique_lock<std::mutex> lock(mutex_);
                for (;;) {
                    helpersWaiting_.store(true);
                    if (stop_.load() || next_.load() < released_.load() + window_ - window_ / 4) break;
                    windowMoved_.wait(lock);
                }
            }
            // Room for more than this helper: the next one is woken too.
            if (next_.load() + window_ / 4 < released_.load() + window_) windowMoved_.notify_one();
            continue;
        }
        if (!next_.compare_exchange_weak(index, index + 1)) continue;
        fillClaimed(index);
        if (awaited_.load() == index + 1) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
            }
            filledOne_.notify_one();
        }
    }
}
