#pragma once

// Every read, comparison and copy of file bytes that may be large goes through here, one piece at a
// time, so no file is ever held whole and every loop stops at the first failure.

#include "archive/DataArchive.h"
#include "archive/ReplacementPayload.h"
#include "container/ContainerReader.h"
#include "container/PayloadBuffer.h"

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

// The bytes of an archive's data file as comparisons read them, through one piece of TRANSFER_PIECE
// bytes kept for all of them. A range of at most PAYLOAD_READ_AHEAD_LIMIT bytes comes from the
// window last read ahead when it lies there; otherwise up to PAYLOAD_READ_AHEAD bytes from its
// start, within the data file's length, are read into the window first, as the patch's small
// payloads are read: entries lie back to back, so a table of small records costs one read for
// many, not one each. A longer range, or one whose read ahead falls short, is read on its own, so a
// range can be read exactly when its own bytes can. The data file must not change meanwhile.
class CDataReader {
public:
    explicit CDataReader(const CDataArchive& readArchive) : archive(readArchive) {}

    // Takes the piece's memory, once; false when there is none.
    bool Reserve();
    // The `size` bytes (at most TRANSFER_PIECE) at `position`, valid until the next call; null when
    // they cannot all be read. Reserve must have succeeded.
    const unsigned char* Read(std::uint64_t position, std::uint32_t size);

private:
    const CDataArchive& archive;
    std::unique_ptr<unsigned char[]> piece;
    std::uint64_t dataSize = 0; // told once, when the piece is reserved
    std::uint64_t windowStart = 0;
    std::uint32_t windowLength = 0; // 0: the piece holds no window
};

// Whether the data file, read through `data`, holds `payload` at `position`: the payload is read a
// piece at a time and each piece compared with the data file's bytes, so a large one costs no
// memory of its size. A failed read of either side ends it; `dataFailed` tells when the data
// file's did.
bool DataHolds(CDataReader& data, std::uint64_t position, CReplacementPayload& payload, bool& dataFailed);

// The `size` bytes at `position` of the data file, read through `data`, sum (XXH3-64) to
// `checksum`. A failed read ends it; `dataFailed` tells it.
bool DataSumsTo(CDataReader& data, std::uint64_t position, std::uint32_t size, std::uint64_t checksum,
                bool& dataFailed);

// The payloads' checksums that a patch's block stores (after its head, one a record in table
// order), read back through a read-ahead window of their own, so a walk over many records costs one
// read for many. Only for a container that passed the checksum check: then each one was held to
// its payload's bytes, and a comparison may hold the archive's bytes to it instead of reading the
// payload again.
class CStoredChecksums {
public:
    CStoredChecksums(CAbstractFile& patchFile, const PatchContainer& checked);

    // The check read and summed every payload: the container's records carry the checksum's mark
    // (a mark without a block that holds is damage, which the check refuses).
    bool Summed() const { return summed; }
    // Record `index`'s checksum; false when the block cannot be read. Only when Summed().
    bool Get(std::uint32_t index, std::uint64_t& checksum);

private:
    CAbstractFile& patch;
    const PatchContainer& container;
    bool summed;
    CPayloadBuffer window;
};

// A payload whose reads are watched, so that the bytes a comparison reads also tell whether the
// payload can be read through, and only what it left unread is read again for that.
class CWatchedPayload final : public CReplacementPayload {
public:
    explicit CWatchedPayload(CReplacementPayload& watchedSource) : source(watchedSource) {}

    std::uint32_t Size() const override { return source.Size(); }
    std::uint32_t PieceLimit() const override { return source.PieceLimit(); }
    PayloadBytes Piece(std::uint32_t offset, std::uint32_t size) override;
    PayloadBytes Whole() override;

    // A read of the payload failed.
    bool Failed() const { return failed; }
    // Every byte of the payload could be read: reads, a piece at a time, what is still unread.
    bool ReadRemainingBytes();

private:
    CReplacementPayload& source;
    std::uint32_t readInOrder = 0; // the bytes from the start that have been read
    bool failed = false;
};
