#include "tools/patchtool/engines/Pieces.h"

#include "container/PayloadBuffer.h"

#include <cstring>
#include <new>

std::unique_ptr<unsigned char[]> NewPiece() {
    return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[TRANSFER_PIECE]);
}

bool DataHolds(const CDataArchive& archive, std::uint64_t position, CReplacementPayload& payload,
               unsigned char* held) {
    static_assert(TRANSFER_PIECE >= PAYLOAD_PIECE, "a payload's piece is compared in one read");
    return VisitPieces(payload, [&](std::uint32_t offset, const unsigned char* bytes, std::uint32_t size) {
        return archive.ReadData(position + offset, held, size) && std::memcmp(held, bytes, size) == 0;
    });
}
