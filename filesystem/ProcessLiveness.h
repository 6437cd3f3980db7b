#pragma once

#include <cstdint>

// The number by which the system knows the running program.
std::uint32_t CurrentProcessId();

// True only when the system says that no process with number `processId` runs any more; false when
// one does (whoever it belongs to) or the system cannot tell, so that what such a process may still
// be using is left alone.
bool ProcessIsGone(std::uint32_t processId);
