/*
 * Compares a patch's payloads with what the archive holds now, to tell whether the patch's content
 * is already in place. CheckPayloads does the work in a fixed order: it reads and checks the
 * container, opens the archive read-only, compares record after record, and lastly marks the final
 * record for each target. Compare picks the way to compare by the kind of target, and Check
 * overrules its verdict when the payload itself cannot be read. The outcome lies in arrays
 * parallel to the record table, from which Record and AllInPlace answer without further reading.
 */
#include "tools/patchtool/engines/PayloadCheck.h"

#include "archive/ArchivePath.h"
#include "archive/LooseResourceFile.h"
#include "container/ChecksumBlock.h"
#include "container/PayloadBuffer.h"
#include "tools/patchtool/commandline/Report.h"
#include "tools/patchtool/commandline/ToolResult.h"
#include "tools/patchtool/engines/ArchiveFacts.h"
#include "tools/patchtool/engines/Pieces.h"
#include "tools/patchtool/engines/RunPlan.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace {

// The archive's side is read through `data`; the payload's is read again only where its checksum,
// which the check held to its bytes, cannot stand for it.
struct ComparisonSources {
    CDataReader& data;
    CStoredChecksums& stored;
};

PayloadState Compare(const CDataArchive& archive, const EntryTarget& target, std::uint32_t tableIndex,
                     CReplacementPayload& payload, ComparisonSources& sources) {
    const std::uint32_t payloadSize = payload.Size();
    switch (target.kind) {
    case EntryTargetKind::Refused:
        return PayloadState::Refused;
    case EntryTargetKind::LooseFile: {
        LooseFileContents contents;
        // Any failure to read the file ends here, so LooseMissing covers more than a file that
        // does not exist.
        if (!ReadLooseFile(archive.FileSystem(), archive.GetResourceDirectory(), target.number, contents)) {
            return PayloadState::LooseMissing;
        }
        // The sizes must be found equal before bytes are compared, because the comparison reads as
        // many bytes of the loose file's payload as the patch's payload has.
        return contents.wellFormed && contents.header.totalSize == payloadSize &&
                       VisitPieces(
                           payload,
                           [&contents](std::uint32_t offset, const unsigned char* bytes, std::uint32_t size) {
                               return std::memcmp(contents.payload.get() + offset, bytes, size) == 0;
                           })
                   ? PayloadState::Holds
                   : PayloadState::Differs;
    }
    case EntryTargetKind::IndexEntry:
        break;
    }
    // Read through the entry's record, as the application reads it.
    const ArchiveEntry& entry = archive.GetEntries()[target.number];
    // A packed entry differs even if it would unpack to the same bytes, since the comparison is
    // with the bytes as stored. Unequal sizes settle the matter without reading either side.
    if (entry.packing != 0 || entry.size != payloadSize) {
        return PayloadState::Differs;
    }
    bool dataFailed = false;
    // Without checksums the two sides are compared byte for byte. With them, the archive's bytes
    // are summed and held against the stored checksum, so the payload is not read a second time.
    if (!sources.stored.Summed()) {
        return DataHolds(sources.data, entry.offset, payload, dataFailed) ? PayloadState::Holds
                                                                          : PayloadState::Differs;
    }
    std::uint64_t checksum = 0;
    if (!sources.stored.Get(tableIndex, checksum)) {
        return PayloadState::PayloadUnreadable;
    }
    return DataSumsTo(sources.data, entry.offset, payloadSize, checksum, dataFailed) ? PayloadState::Holds
                                                                                     : PayloadState::Differs;
}

// A payload that cannot be read through is unreadable whatever its target, as a run stops at it;
// one that the checksum check summed was read through already.
PayloadState Check(const CDataArchive& archive, const EntryTarget& target, std::uint32_t tableIndex,
                   CReplacementPayload& payload, ComparisonSources& sources) {
    // Wrapping the payload records failed reads, which Compare's verdict alone would not show: a
    // loose file comparison cut short by one would look like Differs.
    CWatchedPayload watched(payload);
    const PayloadState state = Compare(archive, target, tableIndex, watched, sources);
    // Compare can return before it has read the whole payload, as for a refused target or an entry
    // of 10 bytes against a payload of 12. Without checksums the rest is read here to learn
    // whether a run could read it; with them only the reads made by Compare need watching.
    const bool readable = sources.stored.Summed() ? !watched.Failed() : watched.ReadRemainingBytes();
    return readable ? state : PayloadState::PayloadUnreadable;
}

} // namespace

// Needs an index below the record count and a check that ran to its end: `states` and `last` are
// filled only after the container and the archive have opened.
RecordCheck PayloadCheck::Record(std::uint32_t index) const {
    RecordCheck record;
    record.tableIndex = index;
    record.record = container.records[index];
    record.target = ResolveEntryNumber(entryCount, record.record.entryIndex);
    record.state = states[index];
    record.last = last[index];
    return record;
}

bool PayloadCheck::AllInPlace() const {
    // When either did not open, the arrays have no verdicts to look at, so this must come before
    // the loop.
    if (containerStatus != ContainerStatus::Ready || archiveStatus != ArchiveOpenStatus::Opened) {
        return false;
    }
    for (std::uint32_t i = 0; i < RecordCount(); ++i) {
        switch (states[i]) {
        case PayloadState::Skipped:
            break;
        // These count against the patch even when a later record writes the same target.
        case PayloadState::Refused:
        case PayloadState::PayloadUnreadable:
            return false;
        default:
            // Only the last record for a target decides what the target ends up holding. If
            // records 3 and 7 both reach entry 12, record 3 may differ as long as record 7 holds.
            if (last[i] && states[i] != PayloadState::Holds) {
                return false;
            }
        }
    }
    return true;
}

Status CheckPayloads(CFileSystem& fileSystem, const std::wstring& patchPath, const std::wstring& directory,
                     PayloadCheck& check, const ReadProgress& progress) {
    // Clears whatever an earlier check left, so after a failure the caller sees only the statuses
    // reached this time.
    check = PayloadCheck{};
    ErrorOr<std::unique_ptr<CAbstractFile>> patchOpened =
        fileSystem.OpenFile(patchPath.c_str(), FILE_MODE_READ);
    if (!patchOpened) {
        return Cannot("read", patchPath, patchOpened.Error(), "it stopped short");
    }
    const std::unique_ptr<CAbstractFile> patch = std::move(*patchOpened);
    PatchContainer& container = check.container;
    // One buffer for the checksum check and every record's payload, a piece at a time.
    CPayloadBuffer buffer;
    check.containerStatus = ReadCheckedContainer(*patch, container, buffer);
    if (check.containerStatus != ContainerStatus::Ready) {
        return Refusal(patchPath, PatchRefusal(check.containerStatus));
    }
    CDataArchive archive(fileSystem, directory, ArchiveAccess::ReadOnly);
    const ArchiveOpenResult opened = archive.Open();
    check.archiveStatus = StatusOf(opened);
    if (!opened) {
        return ToolError{
            directory,
            ArchiveOpenError(fileSystem, directory, ArchiveAccess::ReadOnly, opened.Error()).Text(),
            {},
            false,
            "cannot read the archive in"};
    }
    check.entryCount = archive.GetEntries().size();

    // Summed in 64 bits, as many payloads together can pass what 32 bits hold. Empty records add
    // nothing, so `done` still ends equal to `total` although the loop passes them over.
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < container.RecordCount(); ++i) {
        total += container.records[i].dataSize;
    }
    check.states.reserve(container.RecordCount());
    check.last.assign(container.RecordCount(), false);
    // The data file's side of each comparison, read ahead for every record.
    CDataReader data(archive);
    if (!data.Reserve()) {
        return ToolError{
            JoinPath(directory.c_str(), ARCHIVE_DATA_FILE_NAME), "cannot be compared: no memory for it", {}};
    }
    CStoredChecksums stored(*patch, container);
    ComparisonSources sources{data, stored};
    // The last record for each target, the entries' and then the loose files': a table's worth of
    // lookups stays a table's worth of array reads.
    constexpr std::uint32_t NONE = UINT32_MAX;
    // Entries take the first slots and loose files the ones after them: with 100 entries, entry 12
    // has slot 12 and loose file 5 has slot 105.
    std::vector<std::uint32_t> lastRecord(check.entryCount + LOOSE_RESOURCE_COUNT, NONE);
    std::uint64_t done = 0;
    for (std::uint32_t i = 0; i < container.RecordCount(); ++i) {
        const PatchRecord& record = container.records[i];
        // A skipped record still gets a state, to keep the array in step with the table, but
        // claims no target: an earlier record with bytes stays the last one for it.
        if (record.dataSize == 0) {
            check.states.push_back(PayloadState::Skipped);
            continue;
        }
        const EntryTarget target = ResolveEntryNumber(check.entryCount, record.entryIndex);
        CPatchPayload payload(*patch, container.fileSize, record, buffer);
        check.states.push_back(Check(archive, target, i, payload, sources));
        // A refused number has no slot in the table, so its `last` flag stays false. For the
        // others a later record overwrites an earlier one's claim.
        if (target.kind != EntryTargetKind::Refused) {
            lastRecord[(target.kind == EntryTargetKind::LooseFile ? check.entryCount : 0) + target.number] =
                i;
        }
        done += record.dataSize;
        if (progress) {
            progress(done, total);
        }
    }
    // Turns the table round, from a record for each target to a flag for each record. It has to
    // wait for the loop's end, as until then a later record could still take a slot over.
    for (const std::uint32_t index : lastRecord) {
        if (index != NONE) {
            check.last[index] = true;
        }
    }
    return {};
}

// The names are for output and differ from the enumerators in places: Holds is given as "present".
const char* PayloadStateName(PayloadState state) {
    switch (state) {
    case PayloadState::Skipped:
        return "skipped";
    case PayloadState::Holds:
        return "present";
    case PayloadState::Differs:
        return "differs";
    case PayloadState::LooseMissing:
        return "looseMissing";
    case PayloadState::Refused:
        return "refused";
    case PayloadState::PayloadUnreadable:
        return "payloadUnreadable";
    }
    return "payloadUnreadable";
}
