// Bursts of damage over a checksummed container: runs of changed bytes (zeroed, random, flipped) at
// every position where they reach the record table, the checksum block or the trailer head. The
// reader the patch run uses must refuse each damaged container, or read one whose run writes exactly
// what the intact one writes, or nothing at all. A container that loses some but not all signs of
// its block must never pass for a plain one.

#include "container/ChecksumBlock.h"
#include "tests/support/ScratchFiles.h"
#include "tools/containerwriter/ContainerLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::Bytes;

// The bytes of a file, read through the one file interface, so that the reader runs unchanged.
class CMemoryFile final : public CAbstractFile64 {
public:
    explicit CMemoryFile(const Bytes& fileBytes) : bytes(fileBytes) {}

    ErrorOr<std::uint32_t> Read(void* buffer, std::uint32_t size) override {
        if (buffer == nullptr || position >= static_cast<std::int64_t>(bytes.size())) {
            return 0u;
        }
        const auto count = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(size, bytes.size() - static_cast<std::uint64_t>(position)));
        std::memcpy(buffer, bytes.data() + position, count);
        position += count;
        return count;
    }
    ErrorOr<void> Write(const void*, std::uint32_t) override { return Refused(); }
    ErrorOr<void> Seek64(std::int64_t to) override {
        if (to < 0) {
            return Refused();
        }
        position = to;
        return {};
    }
    ErrorOr<void> Skip64(std::int64_t distance) override { return Seek64(position + distance); }
    ErrorOr<void> SeekFromEnd64(std::int64_t distance) override {
        const auto size = static_cast<std::int64_t>(bytes.size());
        if (distance < 0 || distance > size) {
            return Refused();
        }
        return Seek64(size - distance);
    }
    ErrorOr<std::int64_t> Tell64() override { return position; }
    ErrorOr<std::int64_t> GetSize64() override { return static_cast<std::int64_t>(bytes.size()); }
    ErrorOr<void> SetSize64(std::int64_t) override { return Refused(); }
    ErrorOr<void> Sync() override { return Refused(); }
    ErrorOr<void> TryLock() override { return Refused(); }

private:
    static std::error_code Refused() { return std::make_error_code(std::errc::operation_not_permitted); }

    const Bytes& bytes;
    std::int64_t position = 0;
};

struct Payload {
    std::uint32_t entry;
    std::uint32_t size;
};

// A patch of index entries and loose files (1207 and up) as patchtool lays it out: an executable's
// bytes, the payloads, the table, the block, the padding and the trailer.
struct BuiltPatch {
    Bytes bytes;
    std::vector<PatchRecord> records;
    std::uint64_t tableStart = 0;
    std::uint64_t trailerPosition = 0;
};

BuiltPatch BuildChecksummedPatch(const std::vector<Payload>& payloads) {
    BuiltPatch patch;
    patch.bytes.assign(200, 0x90);
    patch.bytes[0] = 'M';
    patch.bytes[1] = 'Z';
    CContainerPlan plan(patch.bytes.size(), true);
    std::vector<std::uint64_t> checksums;
    for (const Payload& payload : payloads) {
        plan.AddPayload(payload.entry, payload.size);
        Bytes bytes(payload.size);
        for (std::uint32_t i = 0; i < payload.size; ++i) {
            bytes[i] = static_cast<std::uint8_t>(payload.entry * 7 + i * 13 + 1);
        }
        CChecksum sum;
        sum.Add(bytes.data(), bytes.size());
        checksums.push_back(sum.Value());
        patch.bytes.insert(patch.bytes.end(), bytes.begin(), bytes.end());
    }
    patch.tableStart = plan.TablePosition();
    const std::vector<std::uint8_t> tail = plan.Tail(checksums);
    patch.bytes.insert(patch.bytes.end(), tail.begin(), tail.end());
    patch.records = plan.Records();
    patch.trailerPosition = patch.bytes.size() - sizeof(PatchTrailer);
    return patch;
}

enum class BurstKind { Zeroed, Random, Flipped };

const char* KindName(BurstKind kind) {
    switch (kind) {
    case BurstKind::Zeroed:
        return "zeroed";
    case BurstKind::Random:
        return "random";
    case BurstKind::Flipped:
        return "flipped";
    }
    return "";
}

// `length` bytes from `start` (cut at the file's end) changed as `kind` says.
Bytes WithBurst(const Bytes& intact, std::uint64_t start, std::uint64_t length, BurstKind kind,
                std::mt19937& random) {
    Bytes bytes = intact;
    const std::uint64_t end = std::min<std::uint64_t>(start + length, bytes.size());
    for (std::uint64_t at = start; at < end; ++at) {
        bytes[at] = kind == BurstKind::Zeroed    ? 0
                    : kind == BurstKind::Flipped ? static_cast<std::uint8_t>(~bytes[at])
                                                 : static_cast<std::uint8_t>(random());
    }
    return bytes;
}

enum class Outcome { Refused, AsIntact, WritesNothing };

bool SameRecord(const PatchRecord& a, const PatchRecord& b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// How the patch run would take `bytes`; an empty `fault` when that is one of the sound outcomes.
Outcome Judge(const Bytes& bytes, const BuiltPatch& intact, std::string& fault) {
    CMemoryFile file(bytes);
    PatchContainer container;
    if (ReadCheckedContainer(file, container) != ContainerStatus::Ready) {
        return Outcome::Refused;
    }
    const std::uint32_t count = container.RecordCount();
    const PatchRecord* records = container.records.get();
    const bool sameTable = count == intact.records.size() &&
                           std::equal(records, records + count, intact.records.begin(), SameRecord);
    const bool samePayloads =
        sameTable && std::all_of(records, records + count, [&](const PatchRecord& record) {
            return std::equal(bytes.begin() + record.dataOffset,
                              bytes.begin() + record.dataOffset + record.dataSize,
                              intact.bytes.begin() + record.dataOffset);
        });
    if (samePayloads) {
        return Outcome::AsIntact;
    }
    // Read as a plain container: the run stops at the first payload it cannot read, so it writes
    // nothing only when that is the first one with bytes.
    const PatchRecord* first = std::find_if(records, records + count,
                                            [](const PatchRecord& record) { return record.dataSize != 0; });
    if (first == records + count || !LiesWithin(first->dataOffset, first->dataSize, container.fileSize)) {
        return Outcome::WritesNothing;
    }
    fault = "read as a container of " + std::to_string(count) + " records whose record " +
            std::to_string(first - records) + " (entry " + std::to_string(first->entryIndex) +
            ") would be written";
    return Outcome::WritesNothing;
}

// Every burst length up to 16, then longer ones up to 512, and the one that covers exactly what
// lies between the table's start and the trailer (a hole of a preallocated download).
std::vector<std::uint64_t> BurstLengths(const BuiltPatch& patch) {
    std::vector<std::uint64_t> lengths;
    for (std::uint64_t length = 1; length <= 16; ++length) {
        lengths.push_back(length);
    }
    for (const std::uint64_t length : {31u, 64u, 128u, 257u, 512u}) {
        lengths.push_back(length);
    }
    lengths.push_back(patch.trailerPosition - patch.tableStart);
    return lengths;
}

struct PatchShape {
    const char* name;
    std::vector<Payload> payloads;
};

void PrintTo(const PatchShape& shape, std::ostream* out) {
    *out << shape.name;
}

class ChecksumBurst : public ::testing::TestWithParam<PatchShape> {};

TEST_P(ChecksumBurst, NeverWritesOtherBytesThanTheIntactPatch) {
    const BuiltPatch patch = BuildChecksummedPatch(GetParam().payloads);
    std::string fault;
    ASSERT_EQ(Judge(patch.bytes, patch, fault), Outcome::AsIntact);
    const std::uint64_t reachEnd = patch.trailerPosition + PATCH_TRAILER_HEAD_SIZE;

    std::mt19937 random(24);
    std::size_t refused = 0;
    std::size_t bursts = 0;
    std::vector<std::string> faults;
    for (const std::uint64_t length : BurstLengths(patch)) {
        const std::uint64_t first = patch.tableStart + 1 > length ? patch.tableStart + 1 - length : 0;
        for (std::uint64_t start = first; start < reachEnd; ++start) {
            for (const BurstKind kind : {BurstKind::Zeroed, BurstKind::Random, BurstKind::Flipped}) {
                const Bytes damaged = WithBurst(patch.bytes, start, length, kind, random);
                if (damaged == patch.bytes) {
                    continue; // zeros over the padding: nothing changed
                }
                ++bursts;
                fault.clear();
                refused += Judge(damaged, patch, fault) == Outcome::Refused ? 1u : 0u;
                if (!fault.empty() && faults.size() < 10) {
                    std::ostringstream line;
                    line << length << " " << KindName(kind) << " bytes at " << start << " (table at "
                         << patch.tableStart << ", trailer at " << patch.trailerPosition << "): " << fault;
                    faults.push_back(line.str());
                }
            }
        }
    }
    for (const std::string& line : faults) {
        ADD_FAILURE() << line;
    }
    RecordProperty("bursts", static_cast<int>(bursts));
    RecordProperty("refused", static_cast<int>(refused));
}

const PatchShape SHAPES[] = {
    {"EntriesAndLooseFiles", {{3, 48}, {11, 300}, {1207, 70}, {1208, 33}}},
    {"OneLooseFile", {{1207, 90}}},
    {"ManyRecords",
     {{1, 5},
      {2, 17},
      {2, 40},
      {7, 64},
      {1210, 20},
      {30, 1},
      {31, 9},
      {1300, 12},
      {4, 100},
      {5, 3},
      {6, 50},
      {1207, 8},
      {8, 30},
      {9, 31},
      {10, 32},
      {12, 33}}},
};

INSTANTIATE_TEST_SUITE_P(Checksums, ChecksumBurst, ::testing::ValuesIn(SHAPES),
                         [](const auto& shape) { return std::string(shape.param.name); });

} // namespace
