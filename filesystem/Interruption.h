#pragma once

// Lets long work that writes files stop at a safe point when the user interrupts the program
// (Ctrl-C, or a request to end it), so that it can remove what it left half-written.
//
// While a guard lives, an interruption does not end the program: InterruptionRequested() turns
// true, and the work is expected to check it between pieces and clean up. When the last guard
// goes, an interruption that came is delivered again, as the platform would have delivered it, so
// the program ends the way an interrupted program ends (on Windows it carries on and fails). Guards
// nest; they are meant for the program's one thread.
class CInterruptionGuard {
public:
    CInterruptionGuard();
    ~CInterruptionGuard();
    CInterruptionGuard(const CInterruptionGuard&) = delete;
    CInterruptionGuard& operator=(const CInterruptionGuard&) = delete;
};

// True once an interruption came while a guard lived.
bool InterruptionRequested();
