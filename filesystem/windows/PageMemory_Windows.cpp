#include "filesystem/PageMemory.h"

#include <windows.h>

// Address space is handed out in units of 64 KiB.
std::size_t PageBlockLength(std::size_t size) {
    constexpr std::size_t GRANULARITY = 64 * 1024;
    return (size + GRANULARITY - 1) / GRANULARITY * GRANULARITY;
}

// Committed pages come zero-filled and page-aligned, but are made only as they are first touched,
// and a read into an untouched page can cost more than one fault. Each page is written once here,
// so the block is whole before any transfer fills it; the caller keeps its block, so that happens
// once per block, not once per use.
void* AllocatePages(std::size_t size) {
    const std::size_t length = PageBlockLength(size);
    auto* block = static_cast<volatile unsigned char*>(
        VirtualAlloc(nullptr, length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (block == nullptr) {
        return nullptr;
    }
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    for (std::size_t at = 0; at < length; at += system.dwPageSize) {
        block[at] = 0;
    }
    return const_cast<unsigned char*>(block);
}

void FreePages(void* block, std::size_t) {
    if (block != nullptr) {
        VirtualFree(block, 0, MEM_RELEASE);
    }
}
