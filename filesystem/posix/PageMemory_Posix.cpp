#include "filesystem/PageMemory.h"

#include <cerrno>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14; older kernels refuse it and the pages are touched instead
#endif

namespace {

// Blocks this long or longer come in huge pages where the kernel offers them: a fault and a free
// per 2 MiB rather than per 4 KiB. Making and dropping the small pages of a 512 MiB block cost
// three times reading the payload into it; in huge pages, about as much as the read.
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

std::size_t SmallPage() {
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// A mapping of `length` bytes that starts on a huge page's boundary, trimmed out of a larger one.
void* MapAlignedToHugePage(std::size_t length) {
    void* mapped =
        mmap(nullptr, length + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return nullptr;
    }
    auto* base = static_cast<unsigned char*>(mapped);
    const auto address = reinterpret_cast<std::uintptr_t>(base);
    unsigned char* block = base + ((HUGE_PAGE - address % HUGE_PAGE) % HUGE_PAGE);
    if (block != base) {
        munmap(base, static_cast<std::size_t>(block - base));
    }
    munmap(block + length, static_cast<std::size_t>(base + length + HUGE_PAGE - (block + length)));
    return block;
}

} // namespace

std::size_t PageBlockLength(std::size_t size) {
    const std::size_t unit = size >= HUGE_PAGE ? HUGE_PAGE : SmallPage();
    return (size + unit - 1) / unit * unit;
}

// Pre-faulted in one call, which costs half of what a fault per page costs while a read fills the
// block. The block is kept for the run and grows only for a larger payload, so its pages are made
// once.
void* AllocatePages(std::size_t size) {
    const std::size_t length = PageBlockLength(size);
    if (length < HUGE_PAGE) {
        void* block =
            mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        return block == MAP_FAILED ? nullptr : block;
    }
    auto* block = static_cast<volatile unsigned char*>(MapAlignedToHugePage(length));
    if (block == nullptr) {
        return nullptr;
    }
    // Only advice: where huge pages are off, the block has small ones.
    madvise(const_cast<unsigned char*>(block), length, MADV_HUGEPAGE);
    if (madvise(const_cast<unsigned char*>(block), length, MADV_POPULATE_WRITE) != 0) {
        if (errno != EINVAL) {
            munmap(const_cast<unsigned char*>(block), length); // no memory for it
            return nullptr;
        }
        const std::size_t page = SmallPage();
        for (std::size_t at = 0; at < length; at += page) {
            block[at] = 0;
        }
    }
    return const_cast<unsigned char*>(block);
}

void FreePages(void* block, std::size_t size) {
    if (block != nullptr) {
        munmap(block, PageBlockLength(size));
    }
}
