#include "status_line.h"

#include <algorithm>
#include <cmath>

#include "byte_copier.h"
#include "console_platform.h"
#include "interruptions.h"
#include "system_file.h"

using namespace console_platform;

namespace {

constexpr std::chrono::milliseconds kQuiet{1000};     // a run shorter than this shows nothing
constexpr std::chrono::milliseconds kInterval{100};   // at most ten drawings a second
// What another program is given to show standard output's lines before a
// status line is drawn again.
constexpr std::chrono::milliseconds kRelayPause{200};
// The rate is measured over the last five seconds, once they span a second.
constexpr std::chrono::seconds kWindow{5};
constexpr std::chrono::seconds kLeastSpan{1};
// A drawing this late was not waited for: the process was stopped (Ctrl-Z),
// and what came before says nothing of its pace now.
constexpr std::chrono::seconds kStalled{1};
// A longer time left is not told.
constexpr double kMostLeft = 100.0 * 3600;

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

// `perSecond` bytes a second, in the unit that suits it: "980 B/s",
// "4.5 MiB/s", "412 MiB/s" (tenths below 10, cut).
std::string byteRate(double perSecond) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (unit < 4 && perSecond >= 1024) {
        perSecond /= 1024;
        ++unit;
    }
    std::string figure;
    if (unit > 0 && perSecond < 10) {
        const auto tenths = static_cast<uint64_t>(perSecond * 10);
        figure = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
    } else {
        figure = std::to_string(static_cast<uint64_t>(perSecond));
    }
    return figure + " " + kUnits[unit] + "/s";
}

// Whole seconds as "M:SS", or "H:MM:SS" from an hour on.
std::string clockTime(uint64_t seconds) {
    const auto twoDigits = [](uint64_t value) {
        return std::string(value < 10 ? "0" : "") + std::to_string(value);
    };
    const uint64_t hours = seconds / 3600;
    const uint64_t minutes = seconds / 60 % 60;
    const std::string rest = twoDigits(seconds % 60);
    if (hours > 0) return std::to_string(hours) + ":" + twoDigits(minutes) + ":" + rest;
    return std::to_string(minutes) + ":" + rest;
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
    // A signal that ends the run, or stops it (Ctrl-Z), erases the line
    // first; it is drawn again once the run goes on in the foreground.
    interruptions::addStep(eraseStatusNow);
    interruptions::addStopStep(eraseStatusNow);
    const OutputReach reach = outputReach();
    relayed_ = reach == OutputReach::relayed;  // before the drawing thread reads it
    try {
        const interruptions::Held held;  // the signals are taken by the deciding thread
        drawer_ = std::thread([this] { draw(); });
    } catch (...) {
        return;  // no thread: no status line
    }
    counting_ = true;
    // A copy that a part of the run makes on its own (the new file copied
    // over the old one) counts too.
    ByteCopier::countOnThisThreadInto(&bytesDone_);
    if (reach != OutputReach::apart) sharing = this;
}

StatusLine::~StatusLine() {
    if (!drawer_.joinable()) return;
    ByteCopier::countOnThisThreadInto(nullptr);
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
        sample(std::chrono::steady_clock::now());  // where the window starts
        auto next = due_;
        while (!wake_.wait_until(lock, next, [this] { return stop_; })) {
            sample(next);
            // Erased by a stop (or from outside): drawn again.
            if (shown_ && !statusStillShown()) shown_ = false;
            show(!shown_);
            next = std::chrono::steady_clock::now() + kInterval;
        }
        // A run that has lasted its first second shows its figures at least
        // once, however soon after that it ends.
        if (!drawn_ && std::chrono::steady_clock::now() >= due_) {
            sample(std::chrono::steady_clock::now());
            show(true);
        }
    } catch (...) {
        failed_ = true;  // no memory for the text: nothing more is drawn
    }
    erase();
}

void StatusLine::sample(std::chrono::steady_clock::time_point planned) {
    const Sample now{std::chrono::steady_clock::now(),
                     entriesDone_.load(std::memory_order_relaxed),
                     bytesDone_.load(std::memory_order_relaxed)};
    // After a stop, once the run went back to redo entries (rewind()), and
    // when the copy over the old file begins (finishing()), the window
    // starts again.
    const bool copyBegins = copyWhat_ != nullptr && !samples_.empty() &&
                            samples_.back().bytes <= copyFrom_ && now.bytes > copyFrom_;
    if (!samples_.empty() && (now.at - planned > kStalled || now.bytes < samples_.back().bytes ||
                              now.entries < samples_.back().entries || copyBegins)) {
        samples_.clear();
    }
    samples_.push_back(now);
    // The oldest kept is the last one at or before the window's start.
    while (samples_.size() > 2 && samples_[1].at <= now.at - kWindow) samples_.pop_front();
}

std::string StatusLine::pace(uint64_t bytes) const {
    const Sample& first = samples_.front();
    const Sample& last = samples_.back();
    const double span = std::chrono::duration<double>(last.at - first.at).count();
    if (span < std::chrono::duration<double>(kLeastSpan).count()) return std::string();
    // Of the bytes, or of the entries when there are none.
    const bool ofBytes = bytes > 0;
    const double rate =
        static_cast<double>(ofBytes ? last.bytes - first.bytes : last.entries - first.entries) /
        span;
    std::string text = ", " + (ofBytes ? byteRate(rate)
                                       : std::to_string(static_cast<uint64_t>(rate)) + " entries/s");
    if (!(rate > 0)) return text;  // how long cannot be told
    const uint64_t left = ofBytes ? bytes - last.bytes : entries_ - std::min(entries_, last.entries);
    const double seconds = std::ceil(static_cast<double>(left) / rate);
    if (seconds <= kMostLeft) text += ", " + clockTime(static_cast<uint64_t>(seconds)) + " left";
    return text;
}

void StatusLine::finishing(const char* what, uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    copyWhat_ = what;
    copyFrom_ = bytesDone_.load(std::memory_order_relaxed);
    copyBytes_ = bytes;
}

void StatusLine::show(bool force) {
    // Not in the middle of a console line, nor from the background.
    if (failed_ || !lineStart_ || !inForeground()) return;
    // Nor before the program that standard output goes through has taken
    // and shown its lines.
    if (relayed_ && (std::chrono::steady_clock::now() - lastOutput_ < kRelayPause ||
                     outputUnread() > 0)) {
        return;
    }
    const uint64_t entriesDone = samples_.back().entries;
    const uint64_t bytesDone = samples_.back().bytes;
    std::string text;
    if (copyWhat_ != nullptr && bytesDone > copyFrom_) {
        // The new file copied over the old one, the entries all done.
        const uint64_t copied = bytesDone - copyFrom_;
        const uint64_t bytes = std::max(copyBytes_, copied);
        text = std::string(tool_) + ": copying over the old " + copyWhat_ + ", " +
               byteFigures(copied, bytes) + ", " + std::to_string(percent(0, 0, copied, bytes)) +
               "%" + pace(copyFrom_ + bytes);
    } else {
        // Inputs that grew since they were measured: the total is what is done.
        const uint64_t bytes = std::max(bytesTotal_.load(std::memory_order_relaxed), bytesDone);
        text = std::string(tool_) + ": " + std::to_string(entriesDone) + "/" +
               std::to_string(entries_) + " entries, " + byteFigures(bytesDone, bytes) + ", " +
               std::to_string(percent(entriesDone, entries_, bytesDone, bytes)) + "%" +
               pace(bytes);
    }
    // One line, whatever the terminal's width: a line that wrapped could not
    // be erased.
    const unsigned columns = statusColumns();
    if (columns > 1 && text.size() > columns - 1) text.resize(columns - 1);
    if (!force && text == last_) return;
    const std::string drawing = "\r" + text + kStatusEnd;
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
    if (!writeStatus(kStatusErase, sizeof kStatusErase - 1)) failed_ = true;
}

StatusLine::OutputTurn::OutputTurn() : line_(sharing) {
    if (line_ == nullptr) return;
    line_->mutex_.lock();
    line_->erase();
}

StatusLine::OutputTurn::~OutputTurn() {
    if (line_ == nullptr) return;
    // The pause for the program in between counts from the write's end.
    if (wrote_ && line_->relayed_) line_->lastOutput_ = std::chrono::steady_clock::now();
    line_->mutex_.unlock();
}

void StatusLine::OutputTurn::wrote(std::size_t count, char last) {
    if (line_ == nullptr || count == 0) return;
    line_->lineStart_ = last == '\n';
    wrote_ = true;
}

