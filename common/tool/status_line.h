// The status line: while a long run of arcsplit or arcmerge goes on, one line
// on standard error tells how far it is (entries and bytes done of the total,
// and a percentage) and how fast it goes and how long it will take at that
// pace (the rate over the last few seconds, and the time left), the way
// zstd, rsync and pv show theirs.
//
// It is drawn only where someone can see it and nothing is disturbed: when
// standard error is a terminal (not a "dumb" one, which cannot erase a line;
// never on Windows), once the run has lasted a second, at most ten times a
// second, and only while the run is the terminal's foreground job. One thread
// draws it, from figures that the threads doing the work add to (atomics, and
// for the bytes inside a copy, the copier's count). When standard output may
// show on that terminal (it is a terminal, or a pipe or socket to a program
// that may show it there, as "| tee log" does), every write of the console
// first takes the same lock and erases a status line that stands, and the
// next one is drawn only once the console's line is complete, and, through
// another program, once that program has taken what was written and had a
// moment to show it; so no line of standard output is ever cut or mixed with
// it. At the end the status line is erased, on every way out: the object's
// destruction (a return or an exception) or a signal that ends the run.
// Standard output is never touched.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

class StatusLine {
public:
    // The status line of `tool`'s run over `entries` entries holding `bytes`
    // bytes of data (as far as they are known: see setBytes()). Starts the
    // drawing thread when a status line can be drawn at all (possible()).
    StatusLine(const char* tool, uint64_t entries, uint64_t bytes);
    // Stops the drawing and erases the line.
    ~StatusLine();
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

    // True when standard error is a terminal that a status line may be drawn
    // on, in a run of a tool (see permit()): what a run may need to measure
    // its totals for is worth measuring.
    static bool possible();
    // Called by the console once it is open for a run of a tool: from then on
    // a status line may be drawn. The cores called in-process (by the tests
    // and the fuzzers) draw none.
    static void permit();

    // The count of data bytes that the copies add to as they go
    // (ByteCopier::countInto()), or null when nothing is drawn.
    std::atomic<uint64_t>* bytesMoved() { return drawer_.joinable() ? &bytesDone_ : nullptr; }
    // Data bytes that reached their file without a copier.
    void addBytes(uint64_t bytes) { bytesDone_.fetch_add(bytes, std::memory_order_relaxed); }
    // One more entry is done with: written, refused, failed or without data.
    // (Counted only where a line may be drawn: an atomic that every thread
    // adds to costs each of them a turn at it.)
    void entryDone() {
        if (counting_) entriesDone_.fetch_add(1, std::memory_order_relaxed);
    }
    // The bytes of data the run writes, once they are known better.
    void setBytes(uint64_t bytes) { bytesTotal_.store(bytes, std::memory_order_relaxed); }
    // What the run may still copy at its end: the new `what` ("archive",
    // "file list"), `bytes` long, over the old one, where no rename can take
    // its place (replacement.h). Bytes counted from here on are that copy's:
    // the line then tells it, with figures of its own.
    void finishing(const char* what, uint64_t bytes);
    // The run goes back to where `entries` entries and `bytes` bytes are done
    // (nothing copies meanwhile).
    void rewind(uint64_t entries, uint64_t bytes) {
        entriesDone_.store(entries, std::memory_order_relaxed);
        bytesDone_.store(bytes, std::memory_order_relaxed);
    }

    // Standard output's turn on a terminal that it may share with a status
    // line (see above): while one lives no status line is drawn, and one
    // that stood has been erased. Nothing at all when no status line shares
    // it. Taken by the console for each of its writes.
    class OutputTurn {
    public:
        OutputTurn();
        ~OutputTurn();
        OutputTurn(const OutputTurn&) = delete;
        OutputTurn& operator=(const OutputTurn&) = delete;
        // The console wrote `count` bytes ending in `last`: a status line may
        // be drawn again once a line ends.
        void wrote(std::size_t count, char last);

    private:
        StatusLine* line_;
        bool wrote_ = false;
    };

private:
    // The figures at one moment, as the drawing thread took them.
    struct Sample {
        std::chrono::steady_clock::time_point at;
        uint64_t entries;
        uint64_t bytes;
    };

    void draw();  // the drawing thread
    // With the lock held: takes the figures as they are now, at a moment
    // planned for `planned`, into the recent window.
    void sample(std::chrono::steady_clock::time_point planned);
    // The rate over the recent window and the time left at that rate
    // (", 412 MiB/s, 0:07 left"), as far as they can be told.
    std::string pace(uint64_t bytes) const;
    // With the lock held: draws the last figures taken (when `force`, even
    // unchanged).
    void show(bool force);
    void erase();

    const char* const tool_;
    const uint64_t entries_;
    bool counting_ = false;  // a line may be drawn: the entries are counted
    std::atomic<uint64_t> entriesDone_{0};
    std::atomic<uint64_t> bytesDone_{0};
    std::atomic<uint64_t> bytesTotal_;
    std::chrono::steady_clock::time_point due_;  // the run's first second ends

    std::mutex mutex_;  // the terminal: the drawing and the console's writes
    std::condition_variable wake_;
    bool stop_ = false;
    bool shown_ = false;      // a status line stands on the terminal
    bool drawn_ = false;      // one was ever drawn
    bool lineStart_ = true;   // standard output's last line is complete
    bool relayed_ = false;    // standard output goes through another program
    std::chrono::steady_clock::time_point lastOutput_{};  // its last write ended
    bool failed_ = false;     // a write to standard error failed: no more
    std::string last_;        // what stands
    std::deque<Sample> samples_;  // the recent window, oldest first
    const char* copyWhat_ = nullptr;  // finishing(): what may be copied over
    uint64_t copyFrom_ = 0;           // the bytes counted before that copy
    uint64_t copyBytes_ = 0;          // and its length

    std::thread drawer_;
};
