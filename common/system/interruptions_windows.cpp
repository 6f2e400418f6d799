#include "interruptions.h"
#include "windows_api.h"

namespace interruptions {

namespace {

// Held by a Held object, and by the console handler while it runs the
// steps: the handler waits while the thread that decides the run holds it,
// and a step never sees what that thread is changing.
CRITICAL_SECTION& holding() {
    static CRITICAL_SECTION section;
    static const bool ready = (InitializeCriticalSection(&section), true);
    (void)ready;
    return section;
}

BOOL WINAPI onConsoleEvent(DWORD) {
    // Left held: the process ends now, and nothing of the run may change
    // what the steps did.
    EnterCriticalSection(&holding());
    runSteps();
    return FALSE;  // the default handling ends the process
}

}  // namespace

void platform::startHandling() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

void platform::startStopHandling() {}  // no job stops

Held::Held() { EnterCriticalSection(&holding()); }

Held::~Held() { LeaveCriticalSection(&holding()); }

}  // namespace interruptions
