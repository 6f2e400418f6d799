#include "status_line.h"

#include <algorithm>

#include "console_platform.h"
#include "interruptions.h"

using namespace console_platform;

namespace {

constexpr std::chrono::milliseconds kQuiet{1000};     // a run shorter than this shows nothing
constexpr std::chrono::milliseconds kInterval{100};   // at most ten drawings a second
constexpr char kErase[] = "\r\033[K";

// The status line that shares standard output's terminal, if any. Set and
// cleared on the thread that runs the command, the one that writes the
// console; so is `permitted`.
StatusLine* sharing = nullptr;
bool permitted = false;

// `done` of `total` bytes, in the unit that suits the total: "512/2048 B",
// "1.5/4.0 MiB" (tenths, cut rather than rounded, so that the total shows
// only when it is reached).
std::string byteFigures(uint64_t done, uint64_t total) {
    static const char* const kUnits[] = {"KiB", "MiB", "GiB"};
    if (total < 1024) return std::to_string(done) + "/" + std::to_string(total) + " B";
    int unit = 0;
    uint64_t size = 1024;
    while (unit < 2 && total >= size * 1024) {
        size *= 1024;
        ++unit;
    }
    const auto tenths = [size](uint64_t bytes) {
        const uint64_t value = bytes / size;
        const uint64_t tenth = (bytes % size) * 10 / size;
        return std::to_string(value) + "." + std::to_string(tenth);
    };
    return tenths(done) + "/" + tenths(total) + " " + kUnits[unit];
}

// The share done, in whole percent (cut, so that 100 means all of it): of the
// bytes, or of the entries when there are no bytes.
uint64_t percent(uint64_t entriesDone, uint64_t entries, uint64_t bytesDone, uint64_t bytes) {
    if (bytes > 0) return std::min<uint64_t>(100, bytesDone * 100 / bytes);
    if (entries > 0) return std::min<uint64_t>(100, entriesDone * 100 / entries);
    return 100;
}

}  // namespace

bool StatusLine::possible() { return permitted && statusTerminal(); }

void StatusLine::permit() { permitted = true; }

StatusLine::StatusLine(const char* tool, uint64_t entries, uint64_t bytes)
    : tool_(tool), entries_(entries), bytesTotal_(bytes) {
    if (!possible()) return;
    // The run's first second counts from the process's start where the
    // system tells it: a run that was stopped before it got here has lasted.
    const auto now = std::chrono::steady_clock::now();
    due_ = now + kQuiet - std::min<std::chrono::steady_clock::duration>(processAge(), kQuiet);
    // A signal that ends the run erases the line first.
    interruptions::addStep(eraseStatusNow);
    try {
        const interruptions::Held held;  // the signals are taken by the deciding thread
        drawer_ = std::thread([this] { draw(); });
    } catch (...) {
        return;  // no thread: no status line
    }
    if (outputIsTerminal()) sharing = this;
}

StatusLine::~StatusLine() {
    if (!drawer_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    drawer_.join();
    if (sharing == this) sharing = nullptr;
}

void StatusLine::draw() {
    std::unique_lock<std::mutex> lock(mutex_);
    try {
        auto next = due_;
        while (!wake_.wait_until(lock, next, [this] { return stop_; })) {
            show(!shown_);
            next = std::chrono::steady_clock::now() + kInterval;
        }
        // A run that has lasted its first second shows its figures at least
        // once, however soon after that it ends.
        if (!drawn_ && std::chrono::steady_clock::now() >= due_) show(true);
    } catch (...) {
        failed_ = true;  // no memory for the text: nothing more is drawn
    }
    erase();
}

void StatusLine::show(bool force) {
    // Not in the middle of a console line, nor from the background.
    if (failed_ || !lineStart_ || !inForeground()) return;
    const uint64_t entriesDone = entriesDone_.load(std::memory_order_relaxed);
    const uint64_t bytesDone = bytesDone_.load(std::memory_order_relaxed);
    // Inputs that grew since they were measured: the total is what is done.
    const uint64_t bytes = std::max(bytesTotal_.load(std::memory_order_relaxed), bytesDone);
    std::string text = std::string(tool_) + ": " + std::to_string(entriesDone) + "/" +
                       std::to_string(entries_) + " entries, " + byteFigures(bytesDone, bytes) +
                       ", " + std::to_string(percent(entriesDone, entries_, bytesDone, bytes)) +
                       "%";
    // One line, whatever the terminal's width: a line that wrapped could not
    // be erased.
    const unsigned columns = statusColumns();
    if (columns > 1 && text.size() > columns - 1) text.resize(columns - 1);
    if (!force && text == last_) return;
    const std::string drawing = "\r" + text + "\033[K";
    last_.swap(text);
    drawn_ = true;
    shown_ = true;
    setStatusShown(true);
    if (!writeStatus(drawing.data(), drawing.size())) failed_ = true;
}

void StatusLine::erase() {
    if (!shown_) return;
    shown_ = false;
    setStatusShown(false);
    if (!inForeground()) return;  // moved to the background: the line is left
    if (!writeStatus(kErase, sizeof kErase - 1)) failed_ = true;
}

StatusLine::OutputTurn::OutputTurn() : line_(sharing) {
    if (line_ == nullptr) return;
    line_->mutex_.lock();
    line_->erase();
}

StatusLine::OutputTurn::~OutputTurn() {
    if (line_ != nullptr) line_->mutex_.unlock();
}

void StatusLine::OutputTurn::wrote(std::size_t count, char last) {
    if (line_ != nullptr && count > 0) line_->lineStart_ = last == '\n';
}

