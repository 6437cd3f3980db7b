#pragma once

#include <cstddef>

// Bytes of a file mapped read-only and locked in memory: every page was read in before the view
// was handed out and stays resident until the view goes, so reading through it can neither wait on
// the file nor fail. Deleting the view unlocks and unmaps it; it does not need the file that made
// it to stay open.
class CLockedView {
public:
    // Takes over a mapping of `length` bytes at `base`, locked; the viewed bytes start `skip`
    // bytes into it (a mapping starts on the platform's boundary, the bytes need not).
    CLockedView(void* mappingBase, std::size_t mappingLength, std::size_t skip)
        : base(mappingBase), length(mappingLength), start(static_cast<unsigned char*>(mappingBase) + skip) {}
    ~CLockedView();
    CLockedView(const CLockedView&) = delete;
    CLockedView& operator=(const CLockedView&) = delete;

    const unsigned char* Data() const { return start; }

private:
    void* base;
    std::size_t length;
    const unsigned char* start;
};
