#include "filesystem/PageMemory.h"

#include <windows.h>

// Address space is handed out in units of 64 KiB.
std::size_t PageBlockLength(std::size_t size) {
    constexpr std::size_t GRANULARITY = 64 * 1024;
    return (size + GRANULARITY - 1) / GRANULARITY * GRANULARITY;
}

// Committed pages come zero-filled and page-aligned. They are faulted in as they are first
// touched; the caller keeps its block, so that happens once per block, not once per use.
void* AllocatePages(std::size_t size) {
    return VirtualAlloc(nullptr, PageBlockLength(size), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void FreePages(void* block, std::size_t) {
    if (block != nullptr) {
        VirtualFree(block, 0, MEM_RELEASE);
    }
}
