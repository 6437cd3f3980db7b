/*
 * Turns SIGINT, SIGTERM and SIGHUP into a flag to poll while a guard lives. Guards nest: the
 * outermost installs the handlers, and the last to go restores the previous ones.
 */
#include "filesystem/Interruption.h"

#include <csignal>

namespace {

constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t requested = 0; // the signal that came, or 0
int guards = 0;
struct sigaction previous[sizeof(SIGNALS) / sizeof(SIGNALS[0])];

extern "C" void Note(int signal) {
    requested = signal;
}

} // namespace

CInterruptionGuard::CInterruptionGuard() {
    if (guards++ > 0) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = Note;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < sizeof(SIGNALS) / sizeof(SIGNALS[0]); ++i) {
        sigaction(SIGNALS[i], &action, &previous[i]);
    }
}

CInterruptionGuard::~CInterruptionGuard() {
    if (--guards > 0) {
        return;
    }
    for (std::size_t i = 0; i < sizeof(SIGNALS) / sizeof(SIGNALS[0]); ++i) {
        sigaction(SIGNALS[i], &previous[i], nullptr);
    }
    // The flag is cleared so that a later guard starts without it. The signal is raised only once
    // the old handlers are back, so it takes its former effect.
    if (requested != 0) {
        const int signal = requested;
        requested = 0;
        std::raise(signal);
    }
}

bool InterruptionRequested() {
    return requested != 0;
}
