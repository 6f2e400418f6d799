// The pipeline that spreads entries over threads, on its own: whatever order
// the workers end in, the lines come out in entry order, a worker's lines
// right after its entry's, exactly as with one thread; a stop drops the
// entries after it; no more than a fixed number of entries is in flight.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>
#include <thread>

#include "byte_copier.h"
#include "console.h"
#include "entry_pipeline.h"

namespace {

using End = EntryPipeline::End;

// What a run of `count` entries prints with `threads` threads: each entry a
// line of its own when decided, and a line from its work; the work of some
// entries fails, of one stops (the first time it runs), and the entries end
// in a scrambled order. The caller's loop is the tools' loop: after a stop,
// deciding goes on after the stopped entry.
struct Outcome {
    std::string lines;
    std::size_t failures = 0;
    int workRuns = 0;
    int resumedEarly = 0;  // resumed while work handed after it had not ended
};

Outcome runEntries(unsigned threads, std::size_t count, std::size_t stopAt, End stopHow) {
    std::ostringstream out;
    std::ostream* const previous = redirectConsole(&out);
    Outcome outcome;
    {
        EntryPipeline pipeline(threads);
        bool stoppedOnce = false;
        std::size_t next = 0;
        std::atomic<int> unfinished{0};  // handed work that has not ended
        for (;;) {
            if (next == count) pipeline.drain();
            std::size_t index = 0;
            End how = End::done;
            if (pipeline.stopped(index, how)) {
                unfinished = 0;  // what was not done is dropped
                console() << "stopped at " << index << "\n";
                if (how == End::abort) break;
                next = index + 1;
                continue;
            }
            if (next == count) break;
            const std::size_t entry = next++;
            if (!pipeline.start(entry)) continue;
            console() << "entry " << entry << "\n";
            if (entry % 11 == 5) continue;  // decided on this thread alone
            if (entry % 13 == 7) {
                // Done on this thread, after every earlier entry.
                if (!pipeline.drain()) continue;
                console() << "entry " << entry << " by itself\n";
                continue;
            }
            ++unfinished;
            if (entry % 17 == 9) {
                // Work handed ahead: one entry in two is resumed here in its
                // turn, once nothing handed after it is under way.
                const bool resumes = entry % 2 == 1;
                pipeline.handAhead(
                    [entry, resumes, &unfinished](ByteCopier&) {
                        std::this_thread::sleep_for(std::chrono::microseconds((entry * 53) % 200));
                        if (!resumes) console() << "ahead " << entry << "\n";
                        --unfinished;
                        return resumes ? End::resume : End::done;
                    },
                    [entry, &unfinished, &outcome](ByteCopier&) {
                        if (unfinished != 0) ++outcome.resumedEarly;
                        console() << "resumed " << entry << "\n";
                        return entry % 3 == 0 ? End::failed : End::done;
                    });
                continue;
            }
            const bool stops = entry == stopAt && !stoppedOnce;
            if (stops) stoppedOnce = true;
            ++outcome.workRuns;
            pipeline.hand([entry, stops, stopHow, &unfinished](ByteCopier&) {
                std::this_thread::sleep_for(std::chrono::microseconds((entry * 37) % 300));
                console() << "work " << entry << "\n";
                --unfinished;
                if (stops) return stopHow;
                return entry % 7 == 3 ? End::failed : End::done;
            });
        }
        outcome.failures = pipeline.failures();
    }
    redirectConsole(previous);
    outcome.lines = out.str();
    return outcome;
}

TEST(EntryPipeline, LinesComeOutInEntryOrderWithAnyNumberOfThreads) {
    const Outcome one = runEntries(1, 400, SIZE_MAX, End::done);
    // The line order is the entries' order, each work line after its own.
    EXPECT_NE(one.lines.find("entry 0\nwork 0\nentry 1\nwork 1\n"), std::string::npos);
    EXPECT_NE(one.lines.find("entry 5\nentry 6\nwork 6\nentry 7\nentry 7 by itself\n"),
              std::string::npos);
    // Work handed ahead ends there, or is resumed in its turn.
    EXPECT_NE(one.lines.find("entry 26\nahead 26\nentry 27\n"), std::string::npos);
    EXPECT_NE(one.lines.find("entry 43\nresumed 43\nentry 44\n"), std::string::npos);
    EXPECT_GT(one.failures, 0u);
    for (unsigned threads : {2u, 3u, 8u}) {
        const Outcome many = runEntries(threads, 400, SIZE_MAX, End::done);
        EXPECT_EQ(many.lines, one.lines) << threads << " threads";
        EXPECT_EQ(many.failures, one.failures) << threads << " threads";
        EXPECT_EQ(many.resumedEarly, 0) << threads << " threads";
    }
}

TEST(EntryPipeline, AStopDropsTheLaterEntriesWhichAreDecidedAgain) {
    for (End how : {End::stop, End::abort}) {
        const Outcome one = runEntries(1, 300, 100, how);
        const std::string stop = "work 100\nstopped at 100\n";
        ASSERT_NE(one.lines.find(stop), std::string::npos);
        // Each entry's line is printed once, the ones after the stop only
        // when the run goes on.
        EXPECT_EQ(one.lines.find("entry 101\n") != std::string::npos, how == End::stop);
        EXPECT_EQ(one.lines.find("entry 99\n"), one.lines.rfind("entry 99\n"));
        for (unsigned threads : {2u, 4u}) {
            const Outcome many = runEntries(threads, 300, 100, how);
            EXPECT_EQ(many.lines, one.lines) << threads << " threads";
            EXPECT_EQ(many.failures, one.failures) << threads << " threads";
            // Work after the stop may have run and been dropped.
            EXPECT_GE(many.workRuns, one.workRuns);
        }
    }
}

// Work that throws on a worker (memory exhausted, say) ends the run as it
// does on one thread: the lines before it are out, its own lines so far
// too, and the exception reaches the thread that decides the entries, which
// ends the run with its error line.
TEST(EntryPipeline, WorkThatThrowsEndsTheRunAsOnOneThread) {
    const auto runThrowing = [](unsigned threads) {
        std::ostringstream out;
        std::ostream* const previous = redirectConsole(&out);
        bool thrown = false;
        try {
            EntryPipeline pipeline(threads);
            for (std::size_t entry = 0; entry < 300; ++entry) {
                if (!pipeline.start(entry)) break;
                console() << "entry " << entry << "\n";
                pipeline.hand([entry](ByteCopier&) {
                    std::this_thread::sleep_for(std::chrono::microseconds((entry * 37) % 300));
                    console() << "work " << entry << "\n";
                    if (entry == 120) throw std::bad_alloc();
                    return End::done;
                });
            }
            pipeline.drain();
        } catch (const std::bad_alloc&) {
            thrown = true;
        }
        redirectConsole(previous);
        EXPECT_TRUE(thrown) << threads << " threads";
        return out.str();
    };
    const std::string one = runThrowing(1);
    const std::string last = "entry 120\nwork 120\n";
    ASSERT_GE(one.size(), last.size());
    EXPECT_EQ(one.substr(one.size() - last.size()), last);
    for (unsigned threads : {2u, 8u}) EXPECT_EQ(runThrowing(threads), one) << threads << " threads";
}

// A work object that counts how many exist at once: each holds what an
// entry in flight holds (an open file).
struct Counted {
    static std::atomic<int> alive;
    static std::atomic<int> most;
    Counted() { note(); }
    Counted(const Counted&) { note(); }
    ~Counted() { --alive; }
    static void note() {
        const int now = ++alive;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
    }
};
std::atomic<int> Counted::alive{0};
std::atomic<int> Counted::most{0};

TEST(EntryPipeline, OnlyAFixedNumberOfEntriesIsInFlight) {
    std::ostringstream out;
    std::ostream* const previous = redirectConsole(&out);
    {
        EntryPipeline pipeline(4);
        ASSERT_TRUE(pipeline.parallel());
        for (std::size_t entry = 0; entry < 5000; ++entry) {
            ASSERT_TRUE(pipeline.start(entry));
            pipeline.hand([counted = Counted()](ByteCopier&) {
                std::this_thread::sleep_for(std::chrono::microseconds(20));
                return End::done;
            });
        }
        EXPECT_TRUE(pipeline.drain());
    }
    redirectConsole(previous);
    EXPECT_EQ(Counted::alive.load(), 0);
    EXPECT_LE(Counted::most.load(), static_cast<int>(EntryPipeline::kInFlight) + 1);
}

// ARCTOOLS_THREADS: a whole number from 1 to 64 is taken as it is; anything
// else leaves the machine's cores, at most 8.
TEST(EntryThreads, TheEnvironmentVariableIsTakenOnlyWhenItIsAWholeNumberInRange) {
    const unsigned cores = std::max(1u, std::min(std::thread::hardware_concurrency(), 8u));
    const struct {
        const char* value;
        unsigned threads;
    } cases[] = {{"1", 1}, {"2", 2}, {"64", 64}, {"007", 7}, {"0", cores}, {"65", cores},
                 {"-1", cores}, {"2x", cores}, {" 2", cores}, {"", cores},
                 {"99999999999999999999", cores}};
    for (const auto& c : cases) {
#ifdef _WIN32
        _putenv_s("ARCTOOLS_THREADS", c.value);
#else
        setenv("ARCTOOLS_THREADS", c.value, 1);
#endif
        EXPECT_EQ(entryThreads(), c.threads) << "ARCTOOLS_THREADS=\"" << c.value << "\"";
    }
#ifdef _WIN32
    _putenv_s("ARCTOOLS_THREADS", "");
#else
    unsetenv("ARCTOOLS_THREADS");
#endif
    EXPECT_EQ(entryThreads(), cores);
}

}  // namespace
