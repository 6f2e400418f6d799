// What the POSIX and the Windows halves of the signal handling share: the
// list of clean-up steps.
#include "interruptions.h"

#include <atomic>

namespace interruptions {

namespace {

std::atomic<Step> steps[kMostSteps];
std::atomic<int> stepCount{0};
static_assert(std::atomic<Step>::is_always_lock_free, "a signal handler reads them");
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads it");

}  // namespace

void addStep(Step step) {
    // The handler reads the list; it is changed with the signals held.
    const Held held;
    static const bool handling = (platform::startHandling(), true);
    (void)handling;
    const int count = stepCount.load();
    for (int i = 0; i < count; ++i) {
        if (steps[i].load() == step) return;
    }
    if (count == kMostSteps) return;
    steps[count].store(step);
    stepCount.store(count + 1);
}

void runSteps() {
    const int count = stepCount.load();
    for (int i = 0; i < count; ++i) {
        const Step step = steps[i].load();
        if (step != nullptr) step();
    }
}

}  // namespace interruptions
