// Runs a sequence of ReplaceEntry calls on an archive made from the input, with faults injected
// into the calls' file operations, and checks after every call what a replacement promises:
//   - the data file never shrinks;
//   - bytes of the data file outside the slot that the entry's record chooses are unchanged;
//   - a true result leaves the record pointing at exactly the payload, followed by its zero fill;
//   - a false result leaves the table and the index as before, or (once payload and fill are all
//     written) the new record in the table and at most a prefix of it in the index;
//   - no other record, and no file but the target, is touched.
// The slot is worked out here again, in 64-bit arithmetic, not taken from the code under test.

#include "FuzzWorkspace.h"
#include "archive/DataArchive.h"
#include "archive/LooseResourceFile.h"
#include "tests/faultfs/FaultFileSystem.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>

using fuzzspace::Bytes;
using fuzzspace::Check;

namespace {

// Every file of the archive goes through the fault-injecting file system.
CFaultFileSystem fileSystem;

std::uint64_t Slot(std::uint64_t size) {
    return (size + 31) / 32 * 32;
}

ArchiveEntry AnyEntry(FuzzedDataProvider& input, std::uint64_t dataSize) {
    ArchiveEntry entry{};
    // Mostly entries that lie in the data file; now and then any value at all.
    const bool wild = input.ConsumeIntegralInRange<int>(0, 7) == 0;
    entry.offset = wild ? input.ConsumeIntegral<std::uint64_t>()
                        : input.ConsumeIntegralInRange<std::uint64_t>(0, dataSize);
    entry.size =
        wild ? input.ConsumeIntegral<std::uint64_t>() : input.ConsumeIntegralInRange<std::uint64_t>(0, 300);
    entry.storedSize = input.ConsumeBool() ? entry.size : input.ConsumeIntegral<std::uint64_t>();
    entry.packing = input.ConsumeIntegralInRange<int>(0, 3) == 0 ? input.ConsumeIntegral<std::uint64_t>() : 0;
    return entry;
}

std::uint32_t AnyEntryNumber(FuzzedDataProvider& input, const std::vector<std::uint32_t>& chosen) {
    switch (input.ConsumeIntegralInRange<int>(0, 4)) {
    case 0:
        return input.ConsumeIntegral<std::uint32_t>();
    case 1:
        return 1207 + input.ConsumeIntegralInRange<std::uint32_t>(0, 2); // loose files 0 and 1, 2 missing
    case 2:
        return input.ConsumeIntegralInRange<std::uint32_t>(1200, 1400);
    default:
        return chosen.empty() ? 0 : chosen[input.ConsumeIntegralInRange<std::size_t>(0, chosen.size() - 1)];
    }
}

Bytes RecordBytes(const ArchiveEntry& entry) {
    const auto* first = reinterpret_cast<const std::uint8_t*>(&entry);
    return Bytes(first, first + sizeof(entry));
}

bool SameRecord(const ArchiveEntry& a, const ArchiveEntry& b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

const char* LooseName(std::uint32_t resource) {
    return resource == 0 ? "res/D00000.bin" : "res/D00001.bin";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = fuzzspace::Enter("replace-entry-fuzz");
    Check(ready, "workspace");
    FuzzedDataProvider input(data, size);

    const std::size_t count = input.ConsumeBool() ? ARCHIVE_LONG_ENTRY_COUNT : ARCHIVE_SHORT_ENTRY_COUNT;
    const auto dataSize = input.ConsumeIntegralInRange<std::uint64_t>(0, 4096);
    std::vector<ArchiveEntry> entries(count, ArchiveEntry{0, 0, 0, 0});
    std::vector<std::uint32_t> chosen;
    for (int i = input.ConsumeIntegralInRange<int>(0, 6); i > 0; --i) {
        const auto index = input.ConsumeIntegralInRange<std::uint32_t>(0, ARCHIVE_SHORT_ENTRY_COUNT - 1);
        entries[index] = AnyEntry(input, dataSize);
        chosen.push_back(index);
    }
    Bytes dataBytes(dataSize);
    for (std::size_t i = 0; i < dataBytes.size(); ++i) {
        dataBytes[i] = static_cast<std::uint8_t>(i * 13 + 1);
    }
    std::remove("res/D00002.bin");
    fuzzspace::Write("DATA0.RKV", entries.data(), entries.size() * sizeof(ArchiveEntry));
    fuzzspace::Write("DATA1.RKV", dataBytes.data(), dataBytes.size());
    const Bytes looseOld(3000, 0x4C);
    fuzzspace::Write(LooseName(0), looseOld.data(), looseOld.size());
    fuzzspace::Write(LooseName(1), looseOld.data(), 10);

    faultfs::Reset();
    CDataArchive archive(fileSystem);
    Check(static_cast<bool>(archive.Open()), "the archive opens");
    // Open normalises empty entries; the table is the reference from here on.
    std::vector<ArchiveEntry> table = archive.GetEntries();

    for (int call = 0; call < 8 && input.remaining_bytes() > 0; ++call) {
        const std::uint32_t entryNumber = AnyEntryNumber(input, chosen);
        const Bytes payload =
            input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 700));
        const auto fault = input.ConsumeIntegral<std::uint8_t>();
        const auto n = static_cast<std::uint32_t>(payload.size());

        const Bytes dataBefore = fuzzspace::Read("DATA1.RKV");
        const Bytes indexBefore = fuzzspace::Read("DATA0.RKV");
        const Bytes loose0 = fuzzspace::Read(LooseName(0));
        const Bytes loose1 = fuzzspace::Read(LooseName(1));

        faultfs::Reset();
        if (fault != 0) {
            faultfs::FailAt(fault % 12 + 1, (fault & 0x80) ? FaultDuration::FromThenOn : FaultDuration::Once,
                            static_cast<ShortTransfer>((fault >> 4) % 4));
        }
        faultfs::StartCounting();
        const bool installed = static_cast<bool>(archive.ReplaceEntry(entryNumber, payload.data(), n));
        faultfs::StopCounting();
        const bool faulted = faultfs::FaultsInjected() > 0;

        const Bytes dataAfter = fuzzspace::Read("DATA1.RKV");
        const Bytes indexAfter = fuzzspace::Read("DATA0.RKV");
        const std::vector<ArchiveEntry>& after = archive.GetEntries();
        Check(dataAfter.size() >= dataBefore.size(), "the data file never shrinks");
        Check(!(installed && faulted), "a failed operation fails the replacement");

        const std::uint32_t mapped =
            count == ARCHIVE_LONG_ENTRY_COUNT && entryNumber >= 1207 && entryNumber < 2715 ? entryNumber + 159
                                                                                           : entryNumber;
        if (entryNumber >= 2715 || mapped >= count) {
            // Refused, or a loose file: the archive's own files and table stay as they were.
            Check(dataAfter == dataBefore && indexAfter == indexBefore, "archive files untouched");
            Check(std::memcmp(after.data(), table.data(), count * sizeof(ArchiveEntry)) == 0,
                  "table untouched");
            const bool loose = entryNumber < 2715;
            const std::uint32_t resource = entryNumber - 1207;
            Check(loose || faultfs::Calls().empty(), "nothing is opened for a refused number");
            Check(!(loose && resource >= 2 && installed), "a missing loose file is not created");
            if (installed) {
                LooseFileHeader header;
                Check(BuildLooseFileHeader(n, header), "header");
                const auto* first = reinterpret_cast<const std::uint8_t*>(&header);
                Bytes expected(first, first + sizeof(header));
                expected.insert(expected.end(), payload.begin(), payload.end());
                expected.resize(LooseFileLength(n));
                Check(fuzzspace::Read(LooseName(resource)) == expected, "the loose file as described");
            }
            Check(resource == 0 || fuzzspace::Read(LooseName(0)) == loose0, "other loose files untouched");
            Check(resource == 1 || fuzzspace::Read(LooseName(1)) == loose1, "other loose files untouched");
            continue;
        }

        const std::size_t e = entryNumber;
        const ArchiveEntry old = table[e];
        const bool plain = old.packing == 0;
        const bool inPlace = plain && Slot(old.size & 0xFFFFFFFF) == Slot(n);
        const bool keeps = plain && old.size == n;
        const std::uint64_t position = inPlace ? old.offset : dataBefore.size();
        const std::uint64_t slotEnd = position + (keeps ? n : Slot(n));
        const ArchiveEntry fresh{position, n, n, 0};

        const std::size_t oldEnd = dataBefore.size();
        Check(
            fuzzspace::SameRange(dataBefore, dataAfter, 0, std::min<std::uint64_t>(position, oldEnd)) &&
                fuzzspace::SameRange(dataBefore, dataAfter, std::min<std::uint64_t>(slotEnd, oldEnd), oldEnd),
            "bytes outside the slot unchanged");
        Check((e == 0 || std::memcmp(after.data(), table.data(), e * sizeof(ArchiveEntry)) == 0) &&
                  std::memcmp(after.data() + e + 1, table.data() + e + 1,
                              (count - e - 1) * sizeof(ArchiveEntry)) == 0,
              "other records unchanged");
        Check(fuzzspace::Read(LooseName(0)) == loose0 && fuzzspace::Read(LooseName(1)) == loose1,
              "loose files untouched");
        const Bytes oldRecord(indexBefore.begin() + static_cast<std::ptrdiff_t>(e * 32),
                              indexBefore.begin() + static_cast<std::ptrdiff_t>(e * 32 + 32));
        const Bytes newRecord = RecordBytes(fresh);
        Check(indexAfter.size() == indexBefore.size(), "the index keeps its length");
        Check(fuzzspace::SameRange(indexBefore, indexAfter, 0, e * 32) &&
                  fuzzspace::SameRange(indexBefore, indexAfter, e * 32 + 32, indexBefore.size()),
              "the index changes only at the entry's record");
        const Bytes recordAfter(indexAfter.begin() + static_cast<std::ptrdiff_t>(e * 32),
                                indexAfter.begin() + static_cast<std::ptrdiff_t>(e * 32 + 32));
        if (installed) {
            Check(SameRecord(after[e], keeps ? old : fresh), "the record points at the payload");
            Check(slotEnd == position || dataAfter.size() >= slotEnd,
                  "payload and fill are there"); // none for 0 bytes
            Check(n == 0 || std::memcmp(dataAfter.data() + position, payload.data(), n) == 0,
                  "the payload at the record's offset");
            const Bytes zeros(32, 0);
            Check(slotEnd == position + n ||
                      std::memcmp(dataAfter.data() + position + n, zeros.data(), slotEnd - position - n) == 0,
                  "zero fill to the end of the slot");
            Check(recordAfter == (keeps ? oldRecord : newRecord), "the index holds the record");
        } else {
            // Either nothing changed in the table, or payload and fill are complete and only the
            // index record fell short: then the table holds the new record and the index a prefix.
            const bool recordChanged = !SameRecord(after[e], old);
            Check(!recordChanged || SameRecord(after[e], fresh), "a changed record is the new one");
            std::size_t prefix = 0;
            while (prefix < 32 && recordAfter[prefix] == newRecord[prefix]) {
                ++prefix;
            }
            for (std::size_t i = prefix; i < 32; ++i) {
                Check(recordAfter[i] == oldRecord[i], "the index holds a prefix of the new record");
            }
            Check(recordChanged || recordAfter == oldRecord, "an unchanged record is not written");
        }
        table = after;
    }
    return 0;
}
