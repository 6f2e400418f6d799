#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <pthread.h>

#include "interruptions.h"

namespace interruptions {

namespace {

// The faults a thread causes itself: handled, never held (a fault that is
// held ends the process at once, with no clean-up).
constexpr int kFaults[] = {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGSYS};

// The signals from outside whose default action ends the process, the
// real-time ones aside.
constexpr int kFromOutside[] = {
    SIGINT,  SIGTERM, SIGHUP,  SIGPIPE, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
    SIGVTALRM, SIGPROF, SIGXCPU, SIGTRAP,
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

sigset_t fromOutside() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kFromOutside) sigaddset(&set, signal);
#ifdef SIGRTMIN
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&set, signal);
#endif
    return set;
}

extern "C" void onEndingSignal(int signal) {
    runSteps();
    // End as the signal would have ended the run: it is held while this
    // handler runs, and delivered with its default action once it returns
    // (a fault happens again where it happened).
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(signal, &standard, nullptr);
    ::raise(signal);
}

extern "C" void onStop(int signal) {
    const int saved = errno;
    runStopSteps();
    // Stop as the signal would have stopped the run: with its default
    // action, raised here (it is held while this handler runs) and let
    // through, which stops the process at once; it goes on from there, and
    // the handler is put back.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    struct sigaction mine {};
    ::sigaction(signal, &standard, &mine);
    ::raise(signal);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigset_t before;
    ::pthread_sigmask(SIG_UNBLOCK, &only, &before);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::sigaction(signal, &mine, nullptr);
    errno = saved;
}

// Handles `signal` with `handler` when it has its default action; `flags`
// for the handler.
void handle(int signal, const sigset_t& all, void (*handler)(int), int flags = 0) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) return;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction handling {};
    handling.sa_handler = handler;
    handling.sa_mask = all;
    handling.sa_flags = flags;
    ::sigaction(signal, &handling, nullptr);
}

}  // namespace

void platform::startHandling() {
    sigset_t all = fromOutside();
    for (int signal : kFaults) sigaddset(&all, signal);
    for (int signal : kFaults) handle(signal, all, onEndingSignal);
    for (int signal : kFromOutside) handle(signal, all, onEndingSignal);
#ifdef SIGRTMIN
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) handle(signal, all, onEndingSignal);
#endif
}

void platform::startStopHandling() {
    // The run goes on where the stop found it: its calls are taken up again.
    handle(SIGTSTP, fromOutside(), onStop, SA_RESTART);
}

Held::Held() {
    const sigset_t set = fromOutside();
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

Held::~Held() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace interruptions
