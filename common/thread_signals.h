// Threads that leave the signals which end a run to the thread that started
// them. The handlers of SIGINT, SIGTERM, SIGHUP and SIGPIPE remove a file
// being replaced and erase the status line (replacement.h, status_line.h);
// the thread that decides the run holds them while a new file takes the old
// one's place, which only works when no other thread can take them.
#pragma once

#ifndef _WIN32
#include <csignal>
#include <initializer_list>
#include <pthread.h>

// While an object lives, those signals are held on the calling thread, and
// every thread started meanwhile keeps them held for good.
class HeldInterruptions {
public:
    HeldInterruptions() {
        sigset_t held;
        sigemptyset(&held);
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&held, signal);
        pthread_sigmask(SIG_BLOCK, &held, &previous_);
    }
    ~HeldInterruptions() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    HeldInterruptions(const HeldInterruptions&) = delete;
    HeldInterruptions& operator=(const HeldInterruptions&) = delete;

private:
    sigset_t previous_;
};
#else
// Windows delivers Ctrl-C on a thread of its own: nothing to hold.
struct HeldInterruptions {
    HeldInterruptions() {}
};
#endif
