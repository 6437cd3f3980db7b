#include "tools/patchtool/engines/Pieces.h"

#include "container/PayloadBuffer.h"

#include <cstring>
#include <new>

std::unique_ptr<unsigned char[]> NewPiece() {
    return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[TRANSFER_PIECE]);
}

bool DataHolds(const CDataArchive& archive, std::uint64_t position, CReplacementPayload& payload) {
    static_assert(TRANSFER_PIECE >= PAYLOAD_PIECE, "a payload's piece is compared in one read");
    const std::unique_ptr<unsigned char[]> held = NewPiece();
    return held != nullptr &&
           VisitPieces(payload, [&](std::uint32_t offset, const unsigned char* bytes, std::uint32_t size) {
               return archive.ReadData(position + offset, held.get(), size) &&
                      std::memcmp(held.get(), bytes, size) == 0;
           });
}
