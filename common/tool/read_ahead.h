// Work on the entries of a run done ahead of the thread that needs it, on
// helper threads, while that thread takes the results strictly in entry
// order.
//
// The thread that decides the run calls take(i) for i = 0, 1, 2... in turn.
// Entry i is filled (the caller's `fill(i, slot)`) exactly once, by whichever
// thread claims it first: a helper working ahead, or the deciding thread
// itself when no helper has got to it yet, so that with helpers busy or
// absent it goes on at the speed of one thread. While a helper still fills
// the entry it needs, the deciding thread fills later ones itself rather
// than wait. A fill may only do what is
// the same whenever it is done (read files, never write or print): the
// deciding thread alone acts on the results, in entry order, which is what
// makes the run's lines and bytes those of one thread.
//
// At most `window` entries are filled and not yet released; entry i uses
// slot i % window, which the caller owns and the fill writes into. Handing
// an entry over costs an atomic claim and a flag: a thread waits (and is
// woken) only when the deciding thread needs an entry that a helper is
// still filling and none is left for it to fill, or a helper finds the
// window full. The deciding thread then wakes one helper as the window
// moves on, and each helper woken wakes the next while there is room: the
// wake-ups are spread over the helpers, off the deciding thread's way.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class ReadAhead {
public:
    using Fill = std::function<void(std::size_t index, std::size_t slot)>;

    // `threads` counts the deciding thread: 1 or less starts no helper, and
    // every entry is filled by take(). `count`: the entries there are.
    ReadAhead(unsigned threads, std::size_t count, std::size_t window, Fill fill);
    // Stops the helpers once their current fill is done.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The slot of entry `index`, the next after the last one taken, once it
    // is filled. What a helper's fill of it threw (memory running out) is
    // thrown here, on the deciding thread. Every entry a window's length
    // before it must be released.
    std::size_t take(std::size_t index);
    // Entry `index`, taken, and every one before it are done with: their
    // slots may be filled again. (The caller may keep a few entries' slots
    // a while, to use their bytes, and release them together.)
    void release(std::size_t index);

    std::size_t window() const { return window_; }

private:
    void help();
    // On the deciding thread, which waits for an entry: claims and fills
    // the first entry no thread has claimed, when the window holds it.
    // False when there is none; true when one was filled, or claimed by
    // another thread meanwhile.
    bool fillAhead();
    // Fills entry `index`, claimed by the calling thread; what the fill
    // throws is kept for take().
    void fillClaimed(std::size_t index);
    std::size_t slotOf(std::size_t index) const { return index % window_; }

    const std::size_t count_;
    const std::size_t window_;
    const Fill fill_;
    std::atomic<std::size_t> next_{0};      // the first entry no thread has claimed
    std::atomic<std::size_t> released_{0};  // entries done with
    // Per slot: 1 + the entry last filled in it, 0 for none.
    std::unique_ptr<std::atomic<std::size_t>[]> filled_;
    std::unique_ptr<std::exception_ptr[]> thrown_;  // per slot, by a helper's fill
    std::atomic<std::size_t> awaited_{0};  // 1 + the entry the deciding thread waits for
    std::atomic<bool> helpersWaiting_{false};  // a helper may wait for the window to move
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable filledOne_;    // the deciding thread waits here
    std::condition_variable windowMoved_;  // helpers wait here
    std::vector<std::thread> helpers_;
};
