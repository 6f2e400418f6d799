// What the POSIX and the Windows halves of the signal handling share: the
// list of clean-up steps.
#include "interruptions.h"

#include <atomic>

namespace interruptions {

namespace {

// The steps of one kind, which a handler reads.
struct Steps {
    std::atomic<Step> steps[kMostSteps];
    std::atomic<int> count{0};

    void add(Step step) {
        const int known = count.load();
        for (int i = 0; i < known; ++i) {
            if (steps[i].load() == step) return;
        }
        if (known == kMostSteps) return;
        steps[known].store(step);
        count.store(known + 1);
    }

    void run() const {
        const int known = count.load();
        for (int i = 0; i < known; ++i) {
            const Step step = steps[i].load();
            if (step != nullptr) step();
        }
    }
};
static_assert(std::atomic<Step>::is_always_lock_free, "a signal handler reads them");
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads it");

Steps ending;
Steps stopping;

}  // namespace

void addStep(Step step) {
    // The handler reads the list; it is changed with the signals held.
    const Held held;
    static const bool handling = (platform::startHandling(), true);
    (void)handling;
    ending.add(step);
}

void addStopStep(Step step) {
    const Held held;
    static const bool handling = (platform::startStopHandling(), true);
    (void)handling;
    stopping.add(step);
}

void runSteps() { ending.run(); }

void runStopSteps() { stopping.run(); }

}  // namespace interruptions
