#pragma once

// The checksum block: an extension of the container that readers of the plain container pass over.
// It lies inside the container (patchtool puts it right after the record table, before the trailer
// and at most CHECKSUM_BLOCK_PADDING_LIMIT zero bytes) and is found through the trailer head's
// `reserved` field, which holds its absolute position; every record's `reserved` field holds
// CHECKSUM_RECORD_MARK. Any one of these signs tells a checksummed container (CarriesChecksumSigns),
// so damage that wipes the block's magic and some of the marks still cannot make it a plain one.
//
// Layout: a ChecksumBlockHead, then `recordCount` 64-bit payload checksums in table order, then
// the block's own 64-bit checksum of everything before it. Each checksum is XXH3-64 with seed 0;
// the table's covers the record table's bytes followed by the trailer head's 16 bytes, so it also
// covers the pointer to the block, which is fixed before the table is summed.

#include "ContainerReader.h"
#include "PatchContainer.h"
#include "PayloadBuffer.h"
#include "filesystem/AbstractFile.h"
#include "filesystem/ErrorOr.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>
#include <type_traits>

constexpr char CHECKSUM_MAGIC[8] = {'P', 'A', 'T', 'C', 'H', 'S', 'U', 'M'}; // no terminator
constexpr std::uint32_t CHECKSUM_VERSION = 1;
// "CSUM" as it lies in the file: what every record of a checksummed container carries in `reserved`.
constexpr std::uint32_t CHECKSUM_RECORD_MARK = 0x4D555343;
// The most zero bytes a writer leaves between the block's end and the trailer.
constexpr std::uint32_t CHECKSUM_BLOCK_PADDING_LIMIT = 7;

struct ChecksumBlockHead {
    char magic[8];
    std::uint32_t version;
    std::uint32_t recordCount; // the records covered: the trailer's count when intact
    std::uint64_t tableChecksum;
};

static_assert(sizeof(ChecksumBlockHead) == 24 && std::is_trivially_copyable_v<ChecksumBlockHead>);
static_assert(offsetof(ChecksumBlockHead, tableChecksum) == 16);

// The length of a block that covers `recordCount` records.
constexpr std::uint64_t ChecksumBlockSize(std::uint32_t recordCount) {
    return sizeof(ChecksumBlockHead) + (std::uint64_t{recordCount} + 1) * sizeof(std::uint64_t);
}

// A streaming XXH3-64 (seed 0), so that a payload can be summed piece by piece as it is read or
// written. The state lives inside the object: nothing is allocated.
class CChecksum {
public:
    CChecksum();
    void Add(const void* bytes, std::size_t size);
    std::uint64_t Value() const;

private:
    alignas(64) unsigned char state[640];
};

// The checksum of the record table and the trailer head: what ChecksumBlockHead::tableChecksum holds.
std::uint64_t TableChecksum(const PatchRecord* records, std::uint32_t recordCount,
                            const PatchTrailer& trailer);

// A block as read from the file.
struct ChecksumBlock {
    std::uint64_t position = 0;
    ChecksumBlockHead head{};
    // head.recordCount payload checksums, then the block's own.
    std::unique_ptr<std::uint64_t[]> checksums;

    std::uint64_t StoredChecksum(std::uint32_t index) const { return checksums[index]; }
    std::uint64_t OwnChecksum() const { return checksums[head.recordCount]; }
};

// The checksum a block of this head and these payload checksums carries as its own.
std::uint64_t BlockChecksum(const ChecksumBlockHead& head, const std::uint64_t* payloadChecksums);

// Whether `container`, read from `file`, carries the signs of a block, found or not: some record
// holds the mark; or the trailer points right after the table, where there is room for exactly a
// block of the table's count and its padding; or the magic lies where such a block would start.
// Each survives damage that wipes the others. Plain containers of other writers keep any other value
// in the trailer (0, the trailer's own position, ...) and are read as they always were.
bool CarriesChecksumSigns(CAbstractFile& file, const PatchContainer& container);

enum class ChecksumPresence {
    Absent, // no sign of a block and none where the trailer points: read as it always was
    Found,  // the magic lies where the trailer points, and the whole block was read
};

// Why the block of a container that carries one could not be taken.
enum class ChecksumBlockFault {
    Lost,       // the container carries the signs of a block, but the trailer points at none
    DoesNotFit, // the magic is there, but the block does not fit before the trailer
    Unreadable, // the magic is there, but a read of the rest of the block failed
    NoMemory,   // the block could not be allocated
};
struct ChecksumBlockFailure {
    ChecksumBlockFault fault = ChecksumBlockFault::Lost;
    std::error_code reason; // the system's, for an Unreadable block, when it gave one
};
using ChecksumBlockResult = ErrorOr<ChecksumPresence, ChecksumBlockFailure>;

// Looks for the block of `container`, a container that passed every check of ReadContainer in
// `file`. `block` is complete only on Found. The block must lie before the trailer.
ChecksumBlockResult FindChecksumBlock(CAbstractFile& file, const PatchContainer& container,
                                      ChecksumBlock& block);

// The block names the version known here and its own checksum holds.
bool BlockHolds(const ChecksumBlock& block);
// The block covers as many records as the table holds and its table checksum holds.
bool TableHolds(const PatchContainer& container, const ChecksumBlock& block);

// Reads payloads for their checksums as the patch run reads them: a small one through the payload
// buffer's read-ahead window, a larger one in pieces of PAYLOAD_PIECE, so the check holds no whole
// payload in memory and, given the run's own buffer, no memory beyond the run's.
class CPayloadSummer {
public:
    CPayloadSummer() : buffer(ownBuffer) {}
    explicit CPayloadSummer(CPayloadBuffer& payloadBuffer) : buffer(payloadBuffer) {}
    CPayloadSummer(const CPayloadSummer&) = delete;
    CPayloadSummer& operator=(const CPayloadSummer&) = delete;

    // Shown each piece of the payload as it is read, so that a reader that needs the bytes for
    // more than their checksum reads them once.
    using PieceObserver = std::function<void(const unsigned char* bytes, std::uint32_t size)>;

    // The checksum of `record`'s payload in `file`, a file of `fileSize` bytes; false when the
    // payload does not lie inside the file, the buffer cannot be allocated, or a read falls short.
    bool Sum(CAbstractFile& file, std::int64_t fileSize, const PatchRecord& record, std::uint64_t& checksum,
             const PieceObserver& observe = {});

private:
    CPayloadBuffer ownBuffer; // takes no memory unless it is the one used
    CPayloadBuffer& buffer;
};

// A payload read in full holds its checksum or differs from it; a payload that cannot be read in
// full (it does not lie inside the file, no buffer, a read fell short) is the failure.
enum class PayloadVerdict { Holds, Differs };
using PayloadResult = ErrorOr<PayloadVerdict>;

// Payload `index` of a container whose block was Found and holds.
PayloadResult CheckPayload(CAbstractFile& file, const PatchContainer& container, const ChecksumBlock& block,
                           std::uint32_t index, CPayloadSummer& summer);

enum class ChecksumVerdict {
    Absent, // no block: nothing to check
    Intact, // the block, the table and every payload hold
};
// Anything else is damage: the first failure ends the check. A read that failed on the way is
// damage too, as the run cannot trust what it could not read; the system's reason for it is kept
// where the failing read gave one.
struct ChecksumDamage {
    std::error_code reason;
};
using ChecksumResult = ErrorOr<ChecksumVerdict, ChecksumDamage>;

// The whole judgement of a container's checksums, as the patch run makes it before the archive opens,
// reading the payloads through `buffer` (the run's own, or one of the check's).
ChecksumResult VerifyChecksums(CAbstractFile& file, const PatchContainer& container, CPayloadBuffer& buffer);
ChecksumResult VerifyChecksums(CAbstractFile& file, const PatchContainer& container);

// JudgeContainer, then VerifyChecksums: a container whose checksums fail is Damaged, and readFailed
// when a read of the block or of a payload failed on the way. What the patch run and every preview of
// it read.
ContainerResult JudgeCheckedContainer(CAbstractFile& file, PatchContainer& container, CPayloadBuffer& buffer);
// JudgeCheckedContainer's verdict alone.
ContainerStatus ReadCheckedContainer(CAbstractFile& file, PatchContainer& container, CPayloadBuffer& buffer);
ContainerStatus ReadCheckedContainer(CAbstractFile& file, PatchContainer& container);
