// Work done ahead on helper threads and taken in entry order, on its own:
// every entry is filled exactly once, its slot holds its own result when it
// is taken, no more than the window is filled ahead of the taker, and a
// taker that stops early ends the helpers cleanly.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include "read_ahead.h"

namespace {

struct Slot {
    std::size_t entry = 0;
    std::size_t value = 0;
};

// Fills entries at uneven speeds, so that helpers and the taker overtake
// each other; records what the window allows.
struct Filling {
    std::vector<Slot> slots;
    std::vector<std::atomic<int>> fills;
    std::atomic<std::size_t> taken{0};      // entries the taker is done with
    std::atomic<std::size_t> mostAhead{0};  // the furthest a fill got past them

    Filling(std::size_t count, std::size_t window) : slots(window), fills(count) {}

    void fill(std::size_t index, std::size_t slot) {
        fills[index].fetch_add(1);
        const std::size_t done = taken.load();
        const std::size_t ahead = index >= done ? index - done : 0;
        std::size_t most = mostAhead.load();
        while (ahead > most && !mostAhead.compare_exchange_weak(most, ahead)) {
        }
        if (index % 7 == 3) std::this_thread::sleep_for(std::chrono::microseconds(50));
        slots[slot].entry = index;
        slots[slot].value = index * 3 + 1;
    }
};

TEST(ReadAhead, EveryEntryIsFilledOnceAndTakenInOrder) {
    constexpr std::size_t kCount = 3000;
    constexpr std::size_t kWindow = 16;
    for (unsigned threads : {1u, 2u, 4u, 9u}) {
        SCOPED_TRACE(threads);
        Filling run(kCount, kWindow);
        {
            ReadAhead ahead(threads, kCount, kWindow,
                            [&run](std::size_t index, std::size_t slot) { run.fill(index, slot); });
            for (std::size_t i = 0; i < kCount; ++i) {
                const std::size_t slot = ahead.take(i);
                ASSERT_EQ(slot, i % kWindow);
                ASSERT_EQ(run.slots[slot].entry, i);
                ASSERT_EQ(run.slots[slot].value, i * 3 + 1);
                if (i % 97 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
                run.taken.store(i + 1);
                ahead.release(i);
            }
        }
        for (std::size_t i = 0; i < kCount; ++i) ASSERT_EQ(run.fills[i].load(), 1) << i;
        // An entry is filled only while the slot it takes is free.
        EXPECT_LT(run.mostAhead.load(), kWindow);
    }
}

TEST(ReadAhead, ATakerThatStopsEarlyEndsTheHelpers) {
    constexpr std::size_t kCount = 100000;
    Filling run(kCount, 8);
    {
        ReadAhead ahead(4, kCount, 8,
                        [&run](std::size_t index, std::size_t slot) { run.fill(index, slot); });
        for (std::size_t i = 0; i < 20; ++i) {
            ahead.take(i);
            ahead.release(i);
        }
    }
    std::size_t filled = 0;
    for (std::size_t i = 0; i < kCount; ++i) filled += static_cast<std::size_t>(run.fills[i].load());
    EXPECT_GE(filled, 20u);
    EXPECT_LE(filled, 20u + 8u);
}

// A fill that a helper is still making does not hold the taker up: while it
// waits for that entry, the taker fills the later ones itself. Here the fill
// of every fourth entry lasts until the entry two further on is filled: a
// taker that only waited would wait, with one helper, until the fill gave
// up (each gives up after two seconds).
TEST(ReadAhead, TheTakerFillsLaterEntriesWhileAHelperIsSlow) {
    constexpr std::size_t kCount = 64;
    constexpr std::size_t kWindow = 16;
    std::vector<std::atomic<bool>> filled(kCount);
    std::atomic<int> gaveUp{0};
    std::vector<std::size_t> slots(kWindow);
    {
        ReadAhead ahead(2, kCount, kWindow, [&](std::size_t index, std::size_t slot) {
            if (index % 4 == 1 && index + 2 < kCount) {
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                while (!filled[index + 2].load()) {
                    if (std::chrono::steady_clock::now() > end) {
                        gaveUp.fetch_add(1);
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
            }
            slots[slot] = index;
            filled[index].store(true);
        });
        for (std::size_t i = 0; i < kCount; ++i) {
            ASSERT_EQ(slots[ahead.take(i)], i);
            ahead.release(i);
        }
    }
    EXPECT_EQ(gaveUp.load(), 0);
}

// Memory that runs out in a fill, on whichever thread made it, is thrown
// where the entry is taken, on the deciding thread.
TEST(ReadAhead, WhatAFillThrowsIsThrownWhereTheEntryIsTaken) {
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        std::vector<int> slots(8);
        ReadAhead ahead(threads, 1000, 8, [&slots](std::size_t index, std::size_t slot) {
            if (index == 300) throw std::bad_alloc();
            slots[slot] = static_cast<int>(index);
        });
        for (std::size_t i = 0; i < 300; ++i) {
            ASSERT_EQ(slots[ahead.take(i)], static_cast<int>(i));
            ahead.release(i);
        }
        EXPECT_THROW(ahead.take(300), std::bad_alloc);
    }
}

}  // namespace
