#pragma once

#include <cstddef>

// Feeds `size` bytes to the XXH3 streaming state at `state` with 256-bit vector instructions: the
// same state and the same sum as the plain step, in about half the time over large pieces. Only
// where WideChecksumUsable() holds.
void AddToChecksumWide(void* state, const void* bytes, std::size_t size);
