// Waiting a moment for another thread without giving up the processor: a
// thread that expects work within microseconds polls for it a while before
// it sleeps, since a sleep and a wake-up cost more than most entries' work.
#pragma once

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#include <immintrin.h>
#endif

// Tells the processor that this thread is polling (one short pause).
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
    _mm_pause();
#endif
}

// Polls `ready` up to `rounds` times; true as soon as it holds.
template <typename Ready>
bool pollFor(Ready ready, int rounds) {
    for (int round = 0; round < rounds; ++round) {
        if (ready()) return true;
        cpuRelax();
    }
    return ready();
}

// Takes the mutex of `lock` (a std::unique_lock that does not hold it),
// polling for it up to `rounds` times before the thread sleeps on it: for a
// mutex that is held for moments only, by threads that take it at once.
template <typename Lock>
void lockPolling(Lock& lock, int rounds) {
    if (!pollFor([&lock] { return lock.try_lock(); }, rounds)) lock.lock();
}
