// The signals that end a run, owned in one place.
//
// A run that is ending for a signal (Ctrl-C, a closed terminal, kill, a
// reader gone from a pipe...) has clean-up to do first: remove the new file
// of a replacement that is not complete (replacement.h), erase the status
// line (status_line.h). Each of those registers one step here; the handler
// runs the steps in the order they were added, then ends the process as the
// signal would have ended it (a core dump included), so a shell sees the
// same status.
//
// Handled: every catchable signal whose default action ends the process
// (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
// SIGVTALRM, SIGPROF, SIGXCPU, SIGTRAP, SIGIO, SIGPWR, SIGSTKFLT, the
// real-time signals, and the faults SIGABRT, SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGSYS), as far as it still has its default action when the first
// step is added: one a run was started with ignored (SIGINT in a background
// job, SIGPIPE under some shells) stays ignored, and one that the program
// hosting the code handles itself (a fuzzer, a sanitizer's runtime) stays
// its own. SIGXFSZ is ignored by every run (failWritesPastTheSizeLimit()).
// On Windows: Ctrl-C, Ctrl-Break and a closed console, whose handler runs on
// a thread of its own.
//
// Those that come from outside the process (all but the faults a thread
// causes itself) can be held: while a Held object lives they wait, and
// threads started meanwhile keep them held for good, so that they always
// reach the thread that decides the run, and never while it holds them.
//
// A stop of the job (SIGTSTP: Ctrl-Z) has steps of its own (the status line
// erased before the shell takes the terminal back): they run in its
// handler, on whichever thread takes it, and then the process stops as the
// signal would have stopped it; when it goes on (SIGCONT) the handler is
// back in place. It is handled as far as it has its default action when the
// first such step is added. Windows has no such stop.
#pragma once

#ifndef _WIN32
#include <csignal>
#endif

namespace interruptions {

// A clean-up step. On POSIX systems it runs in a signal handler: it may only
// make async-signal-safe calls and read data that is whole whenever the
// signals are not held (lock-free atomics, or data changed only while they
// are held).
using Step = void (*)();

// Adds `step` (each step once; at most kMostSteps) and, the first time,
// starts handling the signals above.
void addStep(Step step);
constexpr int kMostSteps = 8;

// Adds `step` to those of a stop (the same rules) and, the first time,
// starts handling SIGTSTP.
void addStopStep(Step step);

// Holds the signals from outside for its lifetime (see above). Objects nest.
class Held {
public:
    Held();
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
#ifndef _WIN32
    sigset_t previous_;
#endif
};

// The platform half (interruptions_posix.cpp, interruptions_windows.cpp).
namespace platform {
// Starts handling the signals; called once, with them held.
void startHandling();
// Starts handling a stop; called once, with the signals held.
void startStopHandling();
}  // namespace platform

// Runs the steps added so far, in order (from the platform's handler).
void runSteps();
// Runs the steps of a stop added so far, in order.
void runStopSteps();

}  // namespace interruptions
