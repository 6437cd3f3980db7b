// Feeds arbitrary bytes to the archive's Open as its index file, with faults injected into Open's
// file operations. Checks: Open succeeds exactly for the two valid index sizes when no fault fires
// (or only a folder's listing fails), never when another operation fails; the loaded table is the file's
// records with only empty entries normalised; neither file is changed.
//
// Input: one byte that picks a faulting operation (0: none), one that picks how the index is made
// (odd: the rest verbatim, whatever its size; even: the rest repeated over a valid index of the
// short or long layout), then the bytes.

#include "FuzzWorkspace.h"
#include "archive/DataArchive.h"
#include "tests/faultfs/FaultFileSystem.h"

#include <cstring>

using fuzzspace::Bytes;
using fuzzspace::Check;

namespace {

// Every file of the archive goes through the fault-injecting file system.
CFaultFileSystem fileSystem;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = fuzzspace::Enter("archive-open-fuzz");
    Check(ready, "workspace");
    if (size < 2) {
        return 0;
    }
    const std::uint8_t fault = data[0];
    const std::uint8_t shape = data[1];
    const Bytes rest(data + 2, data + size);
    Bytes index;
    if (shape & 1) {
        index = rest;
    } else {
        index.resize(std::size_t{(shape & 2) ? ARCHIVE_LONG_ENTRY_COUNT : ARCHIVE_SHORT_ENTRY_COUNT} * 32);
        for (std::size_t i = 0; i < index.size() && !rest.empty(); ++i) {
            index[i] = rest[i % rest.size()];
        }
    }
    fuzzspace::Write("DATA0.RKV", index.data(), index.size());
    const Bytes dataFile(100, 0xDD);
    fuzzspace::Write("DATA1.RKV", dataFile.data(), dataFile.size());

    faultfs::Reset();
    if (fault != 0) {
        faultfs::FailAt(fault % 8 + 1, (fault & 0x80) ? FaultDuration::FromThenOn : FaultDuration::Once,
                        static_cast<ShortTransfer>((fault >> 3) % 4));
    }
    bool opened = false;
    std::vector<ArchiveEntry> table;
    {
        CDataArchive archive(fileSystem);
        faultfs::StartCounting();
        const ArchiveOpenResult result = archive.Open();
        faultfs::StopCounting();
        opened = static_cast<bool>(result);
        table = archive.GetEntries();
        Check(opened == (StatusOf(result) == ArchiveOpenStatus::Opened), "status agrees with result");
    }
    const bool valid = index.size() == std::size_t{ARCHIVE_SHORT_ENTRY_COUNT} * 32 ||
                       index.size() == std::size_t{ARCHIVE_LONG_ENTRY_COUNT} * 32;
    // A folder that cannot be listed has its names taken as given, so only a failed listing may
    // leave Open to succeed.
    bool failedBeyondListing = false;
    for (const FaultCall& call : faultfs::Calls()) {
        failedBeyondListing = failedBeyondListing || (call.failed && call.operation != FaultOperation::List);
    }
    if (failedBeyondListing) {
        Check(!opened, "a failed operation fails Open");
    } else if (faultfs::FaultsInjected() > 0) {
        Check(opened == valid, "a failed listing changes nothing Open decides");
    } else {
        Check(opened == valid, "Open accepts exactly the two index sizes");
    }
    if (opened) {
        Check(table.size() * 32 == index.size(), "the table holds every record");
        for (std::size_t i = 0; i < table.size(); ++i) {
            ArchiveEntry expected;
            std::memcpy(&expected, index.data() + i * 32, 32);
            if (expected.size == 0 && expected.storedSize == 0) {
                expected.packing = 0;
            }
            Check(std::memcmp(&expected, &table[i], 32) == 0, "each record as the file holds it");
        }
    }
    Check(fuzzspace::Read("DATA0.RKV") == index, "Open leaves the index file alone");
    Check(fuzzspace::Read("DATA1.RKV") == dataFile, "Open leaves the data file alone");
    return 0;
}
