#pragma once

#include "filesystem/ErrorOr.h"

#include <cstdint>
#include <system_error>

// Bytes of a payload in memory, and how many zero bytes lie behind them there (so a writer may
// send bytes and fill in one transfer).
struct PayloadBytes {
    const unsigned char* bytes; // null when they could not be read
    std::uint32_t zeroSlack;
};

// Where a replacement's payload comes from. A payload that goes to the end of the data file is
// asked for in pieces: its record is written last, so a piece that cannot be read leaves the entry
// as it was. A payload that overwrites bytes an entry's record points at is asked for whole before
// the first of them is written, so that no failed read can leave the entry half old, half new.
class CReplacementPayload {
public:
    CReplacementPayload() = default;
    CReplacementPayload(const CReplacementPayload&) = delete;
    CReplacementPayload& operator=(const CReplacementPayload&) = delete;
    virtual ~CReplacementPayload() = default;

    virtual std::uint32_t Size() const = 0;
    // The longest piece Piece gives at once; at least 1.
    virtual std::uint32_t PieceLimit() const = 0;
    // The `size` bytes (at most PieceLimit) from `offset` into the payload, valid until the next
    // call on the source; null bytes when they cannot be read.
    virtual PayloadBytes Piece(std::uint32_t offset, std::uint32_t size) = 0;
    // The whole payload, held until the next call on the source; null bytes when it cannot be read.
    virtual PayloadBytes Whole() = 0;
};

// A payload that already lies in memory, with `zeroSlack` zero bytes behind it: one piece, whole.
class CPayloadInMemory final : public CReplacementPayload {
public:
    CPayloadInMemory(const void* payload, std::uint32_t payloadSize, std::uint32_t zeroSlack)
        : bytes(static_cast<const unsigned char*>(payload)), size(payloadSize), slack(zeroSlack) {}

    std::uint32_t Size() const override { return size; }
    std::uint32_t PieceLimit() const override { return UINT32_MAX; }
    PayloadBytes Piece(std::uint32_t offset, std::uint32_t pieceSize) override {
        return {bytes + offset, offset + pieceSize == size ? slack : 0};
    }
    PayloadBytes Whole() override { return {bytes, slack}; }

private:
    const unsigned char* bytes;
    std::uint32_t size;
    std::uint32_t slack;
};

// Calls `visit(offset, bytes, size)` for each piece of the payload in order, until it returns false;
// true when every piece was read and visited.
template <class Visit> bool VisitPieces(CReplacementPayload& payload, Visit&& visit) {
    const std::uint32_t total = payload.Size();
    for (std::uint32_t done = 0; done < total;) {
        const std::uint32_t size = total - done < payload.PieceLimit() ? total - done : payload.PieceLimit();
        const PayloadBytes piece = payload.Piece(done, size);
        if (piece.bytes == nullptr || !visit(done, piece.bytes, size)) {
            return false;
        }
        done += size;
    }
    return true;
}

// Reads the payload through, piece by piece, and writes nothing: true when every byte was read. A
// run reads a payload that it will not install all the same, so such a payload's read failure
// stops it as every other's does.
inline bool ReadEveryByte(CReplacementPayload& payload) {
    return VisitPieces(payload, [](std::uint32_t, const unsigned char*, std::uint32_t) { return true; });
}

// Why a replacement did not install its payload.
enum class ReplaceFailureKind {
    Failed,            // refused, or a write or positioning failed; a run goes on with the next payload
    PayloadUnreadable, // the payload could not be read; the run stops
};
struct ReplaceFailure {
    ReplaceFailureKind kind = ReplaceFailureKind::Failed;
    std::error_code
        reason; // the system's, for the call that failed; empty for a refusal, or when it gave none
};
// A replacement that installed the whole payload, or the failure that stopped it.
using ReplaceResult = ErrorOr<void, ReplaceFailure>;
