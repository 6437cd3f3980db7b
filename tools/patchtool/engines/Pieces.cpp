/*
 * Compares what an archive's data file holds with a patch's payloads, either byte by byte or by
 * checksum, without holding a large payload whole. Both comparisons draw on one reader, whose
 * single buffer doubles as the read-ahead window, so bytes it returned are gone after the next
 * read. They report a failed data file read apart from a mismatch. The payload wrapper counts what
 * a comparison read, so that a later pass fetches only the remainder.
 */
#include "tools/patchtool/engines/Pieces.h"

#include "container/ChecksumBlock.h"
#include "container/PayloadBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

std::unique_ptr<unsigned char[]> NewPiece() {
    return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[TRANSFER_PIECE]);
}

// A negative length counts as 0, which turns reading ahead off and leaves each range to its own
// read.
bool CDataReader::Reserve() {
    if (!piece) {
        piece = NewPiece();
        dataSize = static_cast<std::uint64_t>(std::max<std::int64_t>(archive.GetDataSize(), 0));
    }
    return piece != nullptr;
}

const unsigned char* CDataReader::Read(std::uint64_t position, std::uint32_t size) {
    // Subtracting in this order cannot wrap. With a window of 4096 bytes from 1000, 200 bytes at
    // 1100 pass as 100 <= 4096 and 200 <= 3996.
    if (windowLength != 0 && position >= windowStart && position - windowStart <= windowLength &&
        size <= windowLength - (position - windowStart)) {
        return piece.get() + (position - windowStart);
    }
    // The reads below overwrite the buffer, even if they then fail, so the old window must be
    // forgotten first.
    windowLength = 0;
    if (size <= PAYLOAD_READ_AHEAD_LIMIT && position < dataSize) {
        const auto ahead =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(PAYLOAD_READ_AHEAD, dataSize - position));
        if (ahead >= size && archive.ReadData(position, piece.get(), ahead)) {
            windowStart = position;
            windowLength = ahead;
            return piece.get();
        }
    }
    return archive.ReadData(position, piece.get(), size) ? piece.get() : nullptr;
}

bool DataHolds(CDataReader& data, std::uint64_t position, CReplacementPayload& payload, bool& dataFailed) {
    static_assert(TRANSFER_PIECE >= PAYLOAD_PIECE && TRANSFER_PIECE >= PAYLOAD_READ_AHEAD,
                  "a payload's piece and the window fit in the data file's piece");
    dataFailed = false;
    return VisitPieces(payload, [&](std::uint32_t offset, const unsigned char* bytes, std::uint32_t size) {
        const unsigned char* held = data.Read(position + offset, size);
        // A null ends the visit, so the flag keeps the last read's result; false with the flag
        // clear means different bytes or an unreadable payload.
        dataFailed = held == nullptr;
        return held != nullptr && std::memcmp(held, bytes, size) == 0;
    });
}

bool DataSumsTo(CDataReader& data, std::uint64_t position, std::uint32_t size, std::uint64_t checksum,
                bool& dataFailed) {
    dataFailed = false;
    CChecksum sum;
    for (std::uint32_t done = 0; done < size;) {
        const std::uint32_t piece = std::min(size - done, PAYLOAD_PIECE);
        const unsigned char* held = data.Read(position + done, piece);
        if (held == nullptr) {
            dataFailed = true;
            return false;
        }
        sum.Add(held, piece);
        done += piece;
    }
    return sum.Value() == checksum;
}

CStoredChecksums::CStoredChecksums(CAbstractFile& patchFile, const PatchContainer& checked)
    : patch(patchFile), container(checked),
      summed(std::any_of(checked.records.get(), checked.records.get() + checked.RecordCount(),
                         [](const PatchRecord& record) { return record.reserved == CHECKSUM_RECORD_MARK; })) {
}

bool CStoredChecksums::Get(std::uint32_t index, std::uint64_t& checksum) {
    const std::uint64_t at = std::uint64_t{container.trailer.reserved} + sizeof(ChecksumBlockHead) +
                             std::uint64_t{index} * sizeof(std::uint64_t);
    if (!window.LoadNear(patch, container.fileSize, static_cast<std::int64_t>(at), sizeof(checksum))) {
        return false;
    }
    // Copied bytewise, since the window's data need not be aligned for a 64-bit read.
    std::memcpy(&checksum, window.Data(), sizeof(checksum));
    return true;
}

PayloadBytes CWatchedPayload::Piece(std::uint32_t offset, std::uint32_t size) {
    const PayloadBytes piece = source.Piece(offset, size);
    failed = failed || piece.bytes == nullptr;
    // Only a piece that starts where the count ends extends it: after 200 bytes, one at 300 leaves
    // it at 200.
    if (piece.bytes != nullptr && offset == readInOrder) {
        readInOrder += size;
    }
    return piece;
}

PayloadBytes CWatchedPayload::Whole() {
    const PayloadBytes whole = source.Whole();
    failed = failed || whole.bytes == nullptr;
    readInOrder = whole.bytes != nullptr ? Size() : readInOrder;
    return whole;
}

bool CWatchedPayload::ReadRemainingBytes() {
    // Each pass either advances the count or sets the failure, so the loop ends.
    while (!failed && readInOrder < Size()) {
        Piece(readInOrder, std::min(Size() - readInOrder, PieceLimit()));
    }
    return !failed;
}
