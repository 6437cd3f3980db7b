#include "filesystem/PageMemory.h"

#include <sys/mman.h>
#include <unistd.h>

std::size_t PageBlockLength(std::size_t size) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

// Pre-faulted in one call, which costs half of what a fault per page costs while a read fills the
// block. Huge pages (MADV_HUGEPAGE, then populated in one call) were measured twice and left out:
// where free memory goes back to a virtual machine's host, a fresh huge page took several times
// longer to make than its small pages (a 512 MiB payload held in place took 1.6 s against 0.7 s),
// and a run starts with fresh memory.
void* AllocatePages(std::size_t size) {
    void* block = mmap(nullptr, PageBlockLength(size), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

void FreePages(void* block, std::size_t size) {
    if (block != nullptr) {
        munmap(block, PageBlockLength(size));
    }
}
