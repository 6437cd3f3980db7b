#pragma once

// Every read, comparison and copy of file bytes that may be large goes through here, one piece at a
// time, so no file is ever held whole and every loop stops at the first failure.

#include "archive/DataArchive.h"
#include "archive/ReplacementPayload.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>

// One piece: large enough that the system's per-call cost vanishes, small enough for any heap.
constexpr std::uint32_t TRANSFER_PIECE = 0x100000;

// Bytes read so far and in all, for a progress line.
using ReadProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// A buffer of TRANSFER_PIECE bytes; null when there is no memory for it.
std::unique_ptr<unsigned char[]> NewPiece();

// Hands `length` bytes to `take` piece by piece, as `read` fills them: read(done, buffer, size) fills
// `buffer` with the `size` bytes that follow the first `done`, take(buffer, size) uses them. False
// as soon as there is no memory or either gives false; the caller's lambdas say which failed.
template <typename Read, typename Take> bool InPieces(std::uint64_t length, Read&& read, Take&& take) {
    const std::unique_ptr<unsigned char[]> piece = NewPiece();
    if (!piece) {
        return false;
    }
    for (std::uint64_t done = 0; done < length;) {
        const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(TRANSFER_PIECE, length - done));
        if (!read(done, piece.get(), size) || !take(piece.get(), size)) {
            return false;
        }
        done += size;
    }
    return true;
}

// The data file of `archive`, as it lies now, holds `payload` at `position`. The payload is read a
// piece at a time and each piece compared in one read into `held`, the caller's TRANSFER_PIECE
// bytes (kept from one payload to the next), so a large one costs no memory of its size.
bool DataHolds(const CDataArchive& archive, std::uint64_t position, CReplacementPayload& payload,
               unsigned char* held);
