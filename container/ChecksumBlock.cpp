/*
 * Computes the checksums that guard a patch container and checks a file against the block that
 * stores them. A check works inwards: find the block through the trailer, hold it against its own
 * checksum, hold the record table against the block, then sum each payload, stopping at the first
 * mismatch. Each step relies on the one before, since the block's counts and sums mean nothing
 * until the block itself holds. A container without a block passes, unless other signs show that
 * it once had one.
 */
#include "ChecksumBlock.h"

#include "ReadFailureWatch.h"
#include "filesystem/SystemError.h"

#define XXH_INLINE_ALL
#include "xxhash.h"

#if PATCHER_CHECKSUM_WIDE
#include "ChecksumWide.h"
#endif

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// The state lives in a plain byte array inside CChecksum; launder yields a valid pointer to the
// object the constructor placed there.
XXH3_state_t* State(unsigned char* storage) {
    return std::launder(reinterpret_cast<XXH3_state_t*>(storage));
}

const XXH3_state_t* State(const unsigned char* storage) {
    return std::launder(reinterpret_cast<const XXH3_state_t*>(storage));
}

} // namespace

CChecksum::CChecksum() {
    static_assert(sizeof(XXH3_state_t) <= sizeof(state) && alignof(XXH3_state_t) <= 64);
    // The library did not allocate this state, so it is initialised by the macro before its first
    // reset. The assertion above keeps the placement within the array's size and a 64-byte
    // alignment.
    XXH3_INITSTATE(new (state) XXH3_state_t);
    XXH3_64bits_reset(State(state));
}

// Can be called repeatedly: both paths advance the same state, so the bytes' order matters and the
// places where they are cut into calls do not.
void CChecksum::Add(const void* bytes, std::size_t size) {
#if PATCHER_CHECKSUM_WIDE
    // Asked once: the processor has the vectors and the system saves their registers.
    static const bool wide = __builtin_cpu_supports("avx2") != 0;
    if (wide) {
        AddToChecksumWide(State(state), bytes, size);
        return;
    }
#endif
    XXH3_64bits_update(State(state), bytes, size);
}

std::uint64_t CChecksum::Value() const {
    return XXH3_64bits_digest(State(state));
}

// Covers the records as they lie in memory, then the first PATCH_TRAILER_HEAD_SIZE bytes of the
// trailer. Changing the order of the two, or the layout of PatchRecord, changes the sum and makes
// existing blocks fail.
std::uint64_t TableChecksum(const PatchRecord* records, std::uint32_t recordCount,
                            const PatchTrailer& trailer) {
    CChecksum sum;
    sum.Add(records, std::size_t{recordCount} * sizeof(PatchRecord));
    sum.Add(&trailer, PATCH_TRAILER_HEAD_SIZE);
    return sum.Value();
}

// The head goes in first, table checksum included, so this one sum vouches for that too.
// `payloadChecksums` must hold at least `head.recordCount` values.
std::uint64_t BlockChecksum(const ChecksumBlockHead& head, const std::uint64_t* payloadChecksums) {
    CChecksum sum;
    sum.Add(&head, sizeof(head));
    sum.Add(payloadChecksums, std::size_t{head.recordCount} * sizeof(std::uint64_t));
    return sum.Value();
}

namespace {

// A failed read counts as no magic here; JudgeCheckedContainer learns of the failure through its
// watch.
bool MagicAt(CAbstractFile& file, std::uint64_t position) {
    char magic[sizeof(CHECKSUM_MAGIC)] = {};
    return ReadInFullAt(file, static_cast<std::int64_t>(position), magic, sizeof(magic)) &&
           std::memcmp(magic, CHECKSUM_MAGIC, sizeof(CHECKSUM_MAGIC)) == 0;
}

} // namespace

// Tells a container that lost its block from one that never had any. The signs in memory are tried
// first: a marked record, then a trailer pointer that fits the table's end. Only when both are
// missing is the file searched for the magic.
bool CarriesChecksumSigns(CAbstractFile& file, const PatchContainer& container) {
    const std::uint32_t count = container.RecordCount();
    const PatchRecord* records = container.records.get();
    if (std::any_of(records, records + count,
                    [](const PatchRecord& record) { return record.reserved == CHECKSUM_RECORD_MARK; })) {
        return true;
    }
    // Sums of 32-bit fields and of a block size below 2^36: none can wrap.
    const std::uint64_t tableEnd =
        std::uint64_t{container.trailer.recordOffset} + count * sizeof(PatchRecord);
    const std::uint64_t blockSize = ChecksumBlockSize(count);
    const std::uint64_t blockEnd = tableEnd + blockSize;
    // The order of the tests matters: the subtraction is unsigned and would wrap if the block's
    // end lay past the trailer.
    if (container.trailer.reserved == tableEnd && blockEnd <= container.trailerPosition &&
        container.trailerPosition - blockEnd <= CHECKSUM_BLOCK_PADDING_LIMIT) {
        return true;
    }
    // Where the block lies when the pointer and the table's position are what is damaged.
    for (std::uint64_t padding = 0; padding <= CHECKSUM_BLOCK_PADDING_LIMIT; ++padding) {
        // Steps back from the trailer one padding byte at a time, taking the block's size from the
        // container's own record count. The size test keeps the position from wrapping below zero
        // in a short file.
        if (blockSize + padding <= container.trailerPosition &&
            MagicAt(file, container.trailerPosition - padding - blockSize)) {
            return true;
        }
    }
    return false;
}

// Absent means no block and no sign of one; a missing block with signs is the fault Lost. On
// Found, `block` holds the head and the checksums, read but not yet verified. On every other
// outcome its checksums are null.
ChecksumBlockResult FindChecksumBlock(CAbstractFile& file, const PatchContainer& container,
                                      ChecksumBlock& block) {
    block.position = container.trailer.reserved;
    block.checksums.reset();
    const auto trailerPosition = static_cast<std::int64_t>(container.trailerPosition);
    const bool headRead =
        LiesWithin(block.position, sizeof(ChecksumBlockHead), trailerPosition) &&
        ReadInFullAt(file, static_cast<std::int64_t>(block.position), &block.head, sizeof(block.head));
    if (!headRead || std::memcmp(block.head.magic, CHECKSUM_MAGIC, sizeof(CHECKSUM_MAGIC)) != 0) {
        if (CarriesChecksumSigns(file, container)) {
            return ChecksumBlockFailure{ChecksumBlockFault::Lost, {}};
        }
        return ChecksumPresence::Absent;
    }
    // Judged against the file before anything is allocated, so no count can exhaust memory.
    const std::uint64_t rest = ChecksumBlockSize(block.head.recordCount) - sizeof(ChecksumBlockHead);
    if (!LiesWithin(block.position + sizeof(ChecksumBlockHead), rest, trailerPosition)) {
        return ChecksumBlockFailure{ChecksumBlockFault::DoesNotFit, {}};
    }
    // One slot more than there are records, for the block's own checksum: 3 records take 4 slots,
    // 32 bytes.
    block.checksums.reset(new (std::nothrow) std::uint64_t[std::size_t{block.head.recordCount} + 1]);
    if (!block.checksums) {
        return ChecksumBlockFailure{ChecksumBlockFault::NoMemory, {}};
    }
    // Carries on from where reading the head left the file's position, so nothing may move it in
    // between.
    if (const ErrorOr<std::uint32_t> read =
            file.Read(block.checksums.get(), static_cast<std::uint32_t>(rest));
        !read || *read != rest) {
        block.checksums.reset();
        return ChecksumBlockFailure{ChecksumBlockFault::Unreadable, ReasonOf(read)};
    }
    return ChecksumPresence::Found;
}

// Call only after FindChecksumBlock returned Found: the checksums are null otherwise, and the
// head's count has been bounded by the file's size there.
bool BlockHolds(const ChecksumBlock& block) {
    return block.head.version == CHECKSUM_VERSION &&
           BlockChecksum(block.head, block.checksums.get()) == block.OwnChecksum();
}

// The table checksum can be relied on only once BlockHolds has passed. Comparing the counts also
// ensures that each of the container's record indexes has a stored checksum.
bool TableHolds(const PatchContainer& container, const ChecksumBlock& block) {
    return block.head.recordCount == container.RecordCount() &&
           TableChecksum(container.records.get(), container.RecordCount(), container.trailer) ==
               block.head.tableChecksum;
}

// Gives false, leaving `checksum` as it was, when the payload does not lie within the file or a
// read fails. An observer sees the same bytes that are summed, so a caller can use them without a
// second read; after a false it may already have seen the earlier pieces.
bool CPayloadSummer::Sum(CAbstractFile& file, std::int64_t fileSize, const PatchRecord& record,
                         std::uint64_t& checksum, const PieceObserver& observe) {
    if (!LiesWithin(record.dataOffset, record.dataSize, fileSize)) {
        return false;
    }
    const auto start = static_cast<std::int64_t>(record.dataOffset);
    if (record.dataSize <= PAYLOAD_READ_AHEAD_LIMIT) {
        // Whole through the read-ahead window, and summed in one call: for a payload of a few
        // hundred bytes, setting up a streaming state costs more than the sum.
        if (record.dataSize != 0 && !buffer.LoadNear(file, fileSize, start, record.dataSize)) {
            return false;
        }
        checksum = XXH3_64bits(buffer.Data(), record.dataSize);
        if (observe && record.dataSize != 0) {
            observe(buffer.Data(), record.dataSize);
        }
        return true;
    }
    CChecksum sum;
    for (std::uint32_t done = 0; done < record.dataSize;) {
        // The last piece is whatever remains: a payload of two pieces and 10 bytes takes three
        // rounds, the third of 10 bytes. Each round refills the same buffer, so summing and
        // observing come before the next load.
        const std::uint32_t piece = std::min(record.dataSize - done, PAYLOAD_PIECE);
        if (!buffer.LoadRange(file, start + done, piece)) {
            return false;
        }
        sum.Add(buffer.Data(), piece);
        if (observe) {
            observe(buffer.Data(), piece);
        }
        done += piece;
    }
    checksum = sum.Value();
    return true;
}

// Keeps a payload that could not be read, an error, apart from one that was read and differs. The
// index must be below both the container's and the block's record count.
PayloadResult CheckPayload(CAbstractFile& file, const PatchContainer& container, const ChecksumBlock& block,
                           std::uint32_t index, CPayloadSummer& summer) {
    std::uint64_t checksum = 0;
    if (!summer.Sum(file, container.fileSize, container.records[index], checksum)) {
        return std::error_code(); // the summer tells no reason of the system's
    }
    return checksum == block.StoredChecksum(index) ? PayloadVerdict::Holds : PayloadVerdict::Differs;
}

ChecksumResult VerifyChecksums(CAbstractFile& file, const PatchContainer& container, CPayloadBuffer& buffer) {
    ChecksumBlock block;
    const ChecksumBlockResult found = FindChecksumBlock(file, container, block);
    if (!found) {
        // Lost, ill-fitting and unreadable blocks all become damage here; only the system's
        // reason, if there is one, is passed on.
        return ChecksumDamage{found.Error().reason};
    }
    if (*found == ChecksumPresence::Absent) {
        return ChecksumVerdict::Absent;
    }
    // The block is tested first because TableHolds compares against values from its head. Damage
    // without a reason means that the contents are wrong, not that a read failed.
    if (!BlockHolds(block) || !TableHolds(container, block)) {
        return ChecksumDamage{};
    }
    CPayloadSummer summer(buffer);
    for (std::uint32_t i = 0; i < container.RecordCount(); ++i) {
        const PayloadResult checked = CheckPayload(file, container, block, i, summer);
        if (!checked) {
            return ChecksumDamage{checked.Error()};
        }
        if (*checked != PayloadVerdict::Holds) {
            return ChecksumDamage{};
        }
    }
    return ChecksumVerdict::Intact;
}

// For a single check: the buffer lasts only for this call, so nothing read ahead is kept for
// later.
ChecksumResult VerifyChecksums(CAbstractFile& file, const PatchContainer& container) {
    CPayloadBuffer buffer;
    return VerifyChecksums(file, container, buffer);
}

// The container's structure is judged first, because the checks need its records, trailer and file
// size filled in.
ContainerResult JudgeCheckedContainer(CAbstractFile& file, PatchContainer& container,
                                      CPayloadBuffer& buffer) {
    ContainerResult read = JudgeContainer(file, container);
    if (!read) {
        return read;
    }
    CReadFailureWatch watched(file);
    // All of the check's reads go through the watch, which notes failures that the results
    // themselves do not carry, such as one during the search for the magic.
    const ChecksumResult verdict = VerifyChecksums(watched, container, buffer);
    // What the check read ahead through the watch is the file's own, for the walk that follows.
    buffer.HandWindowTo(watched, file);
    // Absent and Intact both count as success here, so a patch without checksums is accepted.
    if (verdict) {
        return {};
    }
    // The watch saw every read, also those whose failure the block's search took for no block.
    return ContainerFailure{ContainerStatus::Damaged, watched.Failed(), watched.Reason()};
}

// Keeps only the status; callers that need the system's reason use JudgeCheckedContainer.
ContainerStatus ReadCheckedContainer(CAbstractFile& file, PatchContainer& container, CPayloadBuffer& buffer) {
    return StatusOf(JudgeCheckedContainer(file, container, buffer));
}

ContainerStatus ReadCheckedContainer(CAbstractFile& file, PatchContainer& container) {
    CPayloadBuffer buffer;
    return ReadCheckedContainer(file, container, buffer);
}
