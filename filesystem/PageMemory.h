#pragma once

#include <cstddef>

// Memory for large transfer buffers, straight from the platform in whole pages: page-aligned, so a
// transfer never starts part-way into a page, and pre-faulted where the platform can do that in one
// call, so that filling it costs no page fault per page. A block is meant to be kept and reused.

// The length of the block that a request for `size` bytes gets: `size` rounded up to the
// platform's unit. All of it may be used.
std::size_t PageBlockLength(std::size_t size);
// A zero-filled block of PageBlockLength(size) bytes; null when the platform refuses it.
void* AllocatePages(std::size_t size);
// Gives back a block from AllocatePages of the same `size`; a null block is ignored.
void FreePages(void* block, std::size_t size);
