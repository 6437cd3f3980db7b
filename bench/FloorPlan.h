#pragma once

#include <cstdint>

// One step of the floor copier's plan: the writes a patch run makes, worked out beforehand, so the
// copier does nothing but move the bytes. A plan file is these records back to back.
enum class FloorStep : std::uint32_t {
    Payload,   // `length` bytes from the patch at `source`, then `fill` zero bytes, into the data file at
               // `target`
    Record,    // the 32 bytes of `record` into the index file at `target`
    LooseFile, // loose file number `target`: its header, `length` bytes from `source`, its zero fill, cut to
               // length
};

struct FloorOp {
    FloorStep step;
    std::uint32_t length;
    std::uint64_t source;
    std::uint64_t target;
    std::uint32_t fill;
    std::uint32_t reserved;
    unsigned char record[32];
};
static_assert(sizeof(FloorOp) == 64);
