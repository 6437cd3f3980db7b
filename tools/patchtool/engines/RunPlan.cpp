#include "tools/patchtool/engines/RunPlan.h"

#include "archive/ArchivePath.h"
#include "archive/EntryPlacement.h"
#include "archive/LooseResourceFile.h"
#include "container/ChecksumBlock.h"
#include "container/PayloadBuffer.h"
#include "filesystem/SystemError.h"
#include "main/RecordWalk.h"
#include "main/RunMessages.h"
#include "tools/patchtool/commandline/ToolResult.h"
#include "tools/patchtool/engines/ArchiveFacts.h"
#include "tools/patchtool/engines/Pieces.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <limits>
#include <new>
#include <optional>
#include <vector>

namespace {

std::wstring FormatLine(const wchar_t* format, std::uint32_t value) {
    wchar_t line[64] = {};
    std::swprintf(line, sizeof(line) / sizeof(line[0]), format, value);
    return line;
}

// a + b, or the largest 64-bit value when the sum does not fit: a count of bytes that large is
// "more than any volume holds" either way, and never wraps to a small one.
std::uint64_t SaturatedSum(std::uint64_t a, std::uint64_t b) {
    return b <= std::numeric_limits<std::uint64_t>::max() - a ? a + b
                                                              : std::numeric_limits<std::uint64_t>::max();
}

// The archive as the run would leave it, record by record, with the archive's own decisions. It
// stands where the real archive stands in the run's walk over the records, and hands each record to
// the observer once the run is through with it. A read that fails stops it as an unreadable payload
// stops the run, and is kept as the plan's failure.
class CRunSimulation {
public:
    CRunSimulation(const CDataArchive& setArchive, CAbstractFile& setPatch, const std::wstring& setPatchPath,
                   const PatchContainer& setContainer, RunPlan& setPlan, CPlanObserver& setObserver,
                   WriteRights setRights)
        : archive(setArchive), patch(setPatch), patchPath(setPatchPath), dataPath(setArchive.GetDataPath()),
          container(setContainer), plan(setPlan), observer(setObserver), rights(setRights),
          compares(setObserver.ReadsHoldings()), stored(setPatch, setContainer),
          entries(setArchive.GetEntries()), dataEnd(setPlan.dataSizeBefore), data(setArchive) {}

    // Receives each line the walk prints; the walk names the record each one is about, and the
    // payload it hands over next is that record's. Records of size 0 between two lines are passed
    // over by the run, and handed over as such.
    void Print(std::uint32_t tableIndex, const wchar_t* format, std::uint32_t value) {
        if (failure) {
            return;
        }
        if (format == RUN_PROCESSING) {
            HandOverUntouchedBefore(tableIndex);
            StartRecord(tableIndex);
        }
        observer.Line(FormatLine(format, value));
        if (format == RUN_PATCHES_FAILED || format == RUN_SUCCESS) {
            HandOverUntouchedBefore(tableIndex);
        } else if (format != RUN_PROCESSING) {
            Finish(current);
        }
    }

    // After the walk: the records it did not reach.
    void HandOverRest() { HandOverUntouchedBefore(container.RecordCount()); }

    // The run reads every payload it reaches, so one that cannot be read stops the simulation as
    // it stops the run, whatever its target. Payloads are read and compared in pieces; the bytes a
    // comparison reads count for that, and only the rest is read through after it, unless the
    // checksum check read every payload already.
    ReplaceResult ReplaceEntry(std::uint32_t entryNumber, CReplacementPayload& source) {
        if (!LiesWithin(current.record.dataOffset, current.record.dataSize, container.fileSize)) {
            return Unreadable();
        }
        CWatchedPayload payload(source);
        const ReplaceResult result = ReplaceReadable(entryNumber, payload);
        if (!failure && !stored.Summed()) {
            payload.ReadRemainingBytes();
        }
        return payload.Failed() ? Unreadable() : result;
    }

    std::uint64_t DataEnd() const { return dataEnd; }
    std::uint64_t LooseGrowth() const { return looseGrowth; }
    const std::optional<ToolError>& Failure() const { return failure; }

private:
    ReplaceResult ReplaceReadable(std::uint32_t entryNumber, CReplacementPayload& payload) {
        const EntryTarget target = ResolveEntryNumber(entries.size(), entryNumber);
        bool installed = false;
        switch (target.kind) {
        case EntryTargetKind::Refused:
            current.outcome = PlanOutcome::Refused;
            break;
        case EntryTargetKind::LooseFile:
            installed = ReplaceLoose(target.number, payload);
            break;
        case EntryTargetKind::IndexEntry:
            installed = ReplaceIndexed(target.number, payload);
            break;
        }
        if (failure) {
            return ReplaceFailure{ReplaceFailureKind::PayloadUnreadable, {}};
        }
        if (!installed) {
            return ReplaceFailure{ReplaceFailureKind::Failed, {}};
        }
        return {};
    }

    RecordPlan UntouchedRecord(std::uint32_t tableIndex) const {
        RecordPlan record;
        record.tableIndex = tableIndex;
        record.record = container.records[tableIndex];
        record.target = ResolveEntryNumber(entries.size(), record.record.entryIndex);
        record.outcome = record.record.dataSize == 0 ? PlanOutcome::Skipped : PlanOutcome::NotReached;
        return record;
    }

    void StartRecord(std::uint32_t tableIndex) { current = UntouchedRecord(tableIndex); }

    void Finish(const RecordPlan& record) {
        if (record.Fails()) {
            ++plan.failingRecords;
        }
        plan.bytesWritten = SaturatedSum(plan.bytesWritten, record.bytesWritten);
        observer.Record(record);
        next = record.tableIndex + 1;
    }

    // Hands over the records from the next one not yet handed over up to `end` (not included), as
    // the run left them: passed over, or not reached.
    void HandOverUntouchedBefore(std::uint32_t end) {
        while (next < end) {
            Finish(UntouchedRecord(next));
        }
    }

    // A payload that lies inside the patch file and still cannot be read is a failure of the plan's
    // read, not of the patch: the run would read it.
    ReplaceResult Unreadable() {
        const PatchRecord& record = current.record;
        if (LiesWithin(record.dataOffset, record.dataSize, container.fileSize)) {
            failure = SystemError(patchPath, "cannot be read");
        } else {
            current.outcome = PlanOutcome::PayloadUnreadable;
        }
        return ReplaceFailure{ReplaceFailureKind::PayloadUnreadable, {}};
    }

    // The data file holds `payload` at `entry`'s position, that of an entry that no record of this
    // run wrote yet. A read that fails inside the data file is the plan's failure; past its end
    // there is nothing to read, and so no payload. A payload that the checksum check summed is not
    // read again: the entry's bytes are summed and held to the payload's checksum instead.
    bool DataHoldsPayload(const ArchiveEntry& entry, CReplacementPayload& payload) {
        if (!data.Reserve()) {
            failure = ToolError{dataPath, "cannot be compared: no memory for it", {}};
            return false;
        }
        bool dataFailed = false;
        std::uint64_t checksum = 0;
        if (stored.Summed() && !stored.Get(current.tableIndex, checksum)) {
            failure = SystemError(patchPath, "cannot be read");
            return false;
        }
        const bool holds = stored.Summed()
                               ? DataSumsTo(data, entry.offset, payload.Size(), checksum, dataFailed)
                               : DataHolds(data, entry.offset, payload, dataFailed);
        if (dataFailed && RecordInsideDataFile(entry, plan.dataSizeBefore)) {
            failure = SystemError(dataPath, "cannot be read");
        }
        return holds && !failure;
    }

    bool ReplaceIndexed(std::uint32_t index, CReplacementPayload& payload) {
        ArchiveEntry& entry = entries[index];
        const EntryPlacement placement = PlaceEntry(entry, payload.Size());
        current.before = entry;
        current.position = placement.Position(dataEnd);
        if (!placement.Reachable(dataEnd)) {
            current.outcome = PlanOutcome::Refused; // no file position reaches it
            return false;
        }
        current.fill = placement.fill;
        current.writesRecord = !placement.keepsRecord;
        current.bytesWritten = placement.BytesWritten();
        current.outcome = placement.inPlace ? PlanOutcome::InPlace : PlanOutcome::Moved;
        if (!placement.inPlace) {
            current.moveReason = placement.plain ? MoveReason::SlotLength : MoveReason::Packed;
        }
        // Only a record that already tells the payload's length can point at the payload already.
        if (placement.keepsRecord && compares) {
            const std::uint32_t writer = entryWriters[index];
            current.alreadyHolds = writer != NO_RECORD ? SameAsEarlier(container.records[writer], payload)
                                                       : DataHoldsPayload(entry, payload);
        }
        entry = placement.RecordAfter(dataEnd);
        current.after = entry;
        // A reachable position is below 2^63 and payload and fill are below 2^33 together, so the
        // end stays far from 2^64: no sum of the walk's ends wraps.
        dataEnd = placement.EndAfter(dataEnd);
        entryWriters[index] = current.tableIndex;
        return true;
    }

    bool ReplaceLoose(std::uint32_t resourceNumber, CReplacementPayload& payload) {
        const std::uint32_t payloadSize = payload.Size();
        const std::wstring& directory = archive.GetResourceDirectory();
        CFileSystem& fileSystem = archive.FileSystem();
        // Opened to read, so an overlay copies nothing up; the right to write is asked apart.
        std::wstring path;
        ErrorOr<std::unique_ptr<CAbstractFile>> opened =
            OpenSetFile(fileSystem, directory, LooseFileName(resourceNumber).c_str(), FILE_MODE_READ, path);
        std::error_code reason = opened ? std::error_code() : opened.Error();
        const std::unique_ptr<CAbstractFile> file = FileOrNull(std::move(opened));
        current.looseKind = KindOfPath(fileSystem, path, directory);
        bool writable = file != nullptr;
        if (file && rights != WriteRights::Assumed) {
            const ErrorOr<void> allowed = fileSystem.MayWrite(path.c_str());
            writable = static_cast<bool>(allowed);
            reason = writable ? reason : allowed.Error();
        }
        if (file && !writable) {
            if (!IsAccessRefusal(reason)) {
                failure = ToolError{path, "cannot be opened for writing", reason};
                return false;
            }
            current.outcome = PlanOutcome::LooseNotWritable;
            return false;
        }
        if (!file) {
            switch (current.looseKind.kind) {
            case FileKind::Missing:
                current.outcome = PlanOutcome::LooseMissing;
                break;
            case FileKind::Directory:
            case FileKind::Special:
                current.outcome = PlanOutcome::LooseNotAFile;
                break;
            case FileKind::File:
                // The run meets a refusal of the right to write as well; any other failure of the
                // open tells nothing of what the run meets.
                if (!IsAccessRefusal(reason)) {
                    failure = ToolError{path, "cannot be opened for reading", reason};
                    return false;
                }
                current.outcome = PlanOutcome::LooseNotWritable;
                break;
            }
            return false;
        }
        LooseFileHeader header;
        if (!BuildLooseFileHeader(payloadSize, header)) {
            current.outcome = PlanOutcome::LooseTooLarge;
            return false;
        }
        current.outcome = PlanOutcome::LooseOverwritten;
        // An earlier record of the run left the file at the length it wrote.
        std::uint64_t lengthNow = 0;
        if (const std::optional<std::uint64_t> length = looseLengths[resourceNumber]) {
            lengthNow = *length;
        } else if (const ErrorOr<std::int64_t> told = file->GetSize64(); !told) {
            failure = ToolError{path, "cannot tell its length", told.Error(), false};
            return false;
        } else {
            lengthNow = static_cast<std::uint64_t>(*told);
        }
        const LooseFileWrite write = PlaceLooseFile(lengthNow, payloadSize);
        current.looseLengthBefore = write.lengthBefore;
        current.looseLengthAfter = write.lengthAfter;
        current.bytesWritten = write.BytesWritten();
        looseGrowth = SaturatedSum(looseGrowth, write.Growth());

        if (compares) {
            const std::uint32_t writer = looseWriters[resourceNumber];
            if (writer != NO_RECORD) {
                current.alreadyHolds = SameAsEarlier(container.records[writer], payload);
            } else if (current.looseLengthBefore == current.looseLengthAfter) {
                // Only a file of the new length can hold the payload already.
                LooseFileContents contents;
                const ErrorOr<bool> examined =
                    ExamineLooseFile(fileSystem, directory, resourceNumber, contents);
                if (!examined || !*examined) {
                    failure =
                        ToolError{path, "cannot be read", examined ? std::error_code() : examined.Error()};
                    return false;
                }
                current.alreadyHolds =
                    contents.wellFormed && contents.header.totalSize == payloadSize &&
                    static_cast<std::uint64_t>(contents.fileSize) == current.looseLengthAfter &&
                    VisitPieces(payload, [&contents](std::uint32_t offset, const unsigned char* bytes,
                                                     std::uint32_t size) {
                        return std::memcmp(contents.payload.get() + offset, bytes, size) == 0;
                    });
            }
        }
        looseLengths[resourceNumber] = current.looseLengthAfter;
        looseWriters[resourceNumber] = current.tableIndex;
        return true;
    }

    // The target holds what the earlier record `earlier` of this run wrote there.
    bool SameAsEarlier(const PatchRecord& earlier, CReplacementPayload& payload) {
        if (earlier.dataSize != payload.Size()) {
            return false;
        }
        CPatchPayload earlierPayload(patch, container.fileSize, earlier, earlierBuffer);
        bool same = true;
        const bool read =
            VisitPieces(payload, [&](std::uint32_t offset, const unsigned char* bytes, std::uint32_t size) {
                const PayloadBytes piece = earlierPayload.Piece(offset, size);
                if (piece.bytes == nullptr) {
                    return false;
                }
                same = same && std::memcmp(piece.bytes, bytes, size) == 0;
                return true;
            });
        // The earlier payload was read through once already, so it lies inside the patch file.
        if (!read) {
            failure = SystemError(patchPath, "cannot be read");
        }
        return read && same;
    }

    const CDataArchive& archive;
    CAbstractFile& patch;
    const std::wstring& patchPath;
    const std::wstring dataPath;
    const PatchContainer& container;
    RunPlan& plan;
    CPlanObserver& observer;
    WriteRights rights;
    const bool compares; // the observer reads alreadyHolds
    // What the checksum check summed, when it summed every payload.
    CStoredChecksums stored;
    std::vector<ArchiveEntry> entries;
    std::uint64_t dataEnd;
    std::uint64_t looseGrowth = 0;
    RecordPlan current;     // the record the walk is at
    std::uint32_t next = 0; // the first record not handed over yet
    std::optional<ToolError> failure;
    // The last record that wrote each entry or loose file, and the loose files' lengths so far.
    // Arrays, not maps: a table of millions of records makes as many lookups.
    static constexpr std::uint32_t NO_RECORD = UINT32_MAX;
    std::vector<std::uint32_t> entryWriters = std::vector<std::uint32_t>(entries.size(), NO_RECORD);
    std::vector<std::uint32_t> looseWriters = std::vector<std::uint32_t>(LOOSE_RESOURCE_COUNT, NO_RECORD);
    std::vector<std::optional<std::uint64_t>> looseLengths =
        std::vector<std::optional<std::uint64_t>>(LOOSE_RESOURCE_COUNT);
    // Where an earlier record's payload is read back for a comparison: one for the whole walk, so a
    // repeat costs its reads and no memory of its own.
    CPayloadBuffer earlierBuffer;
    // The data file's side of the comparisons, read ahead for the whole walk.
    CDataReader data;
};

} // namespace

bool RecordPlan::Fails() const {
    switch (outcome) {
    case PlanOutcome::Skipped:
    case PlanOutcome::InPlace:
    case PlanOutcome::Moved:
    case PlanOutcome::LooseOverwritten:
        return false;
    case PlanOutcome::Refused:
    case PlanOutcome::LooseMissing:
    case PlanOutcome::LooseNotAFile:
    case PlanOutcome::LooseNotWritable:
    case PlanOutcome::LooseTooLarge:
    case PlanOutcome::PayloadUnreadable:
    case PlanOutcome::NotReached:
        break;
    }
    return true;
}

bool RunPlan::Succeeds() const {
    return containerStatus == ContainerStatus::Ready && ArchiveOpens() && failingRecords == 0 &&
           SpaceSuffices() && TranscriptExact();
}

std::uint64_t SizeSurelyKept(std::uint64_t size) {
    // The largest file of FAT32; of ext4 and NTFS with 4 KiB blocks and clusters (the lower of the
    // two); of any file position.
    constexpr std::uint64_t LIMITS[] = {FAT_LARGEST_FILE, (std::uint64_t{1} << 44) - 0x10000,
                                        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())};
    for (const std::uint64_t limit : LIMITS) {
        if (size <= limit) {
            return limit;
        }
    }
    return size;
}

namespace {

// Opens the set as the run opens it and, unless the rights are assumed, asks the right to write of
// the index and the data file; fails with the check it stopped at, and a refused right also in
// `writeRefusal`.
ArchiveOpenResult OpenAsTheRun(CFileSystem& fileSystem, CDataArchive& opening, WriteRights rights,
                               std::optional<ToolError>& writeRefusal) {
    if (ArchiveOpenResult opened = opening.Open(); !opened || rights == WriteRights::Assumed) {
        return opened;
    }
    for (const auto& [path, stops] : {std::pair{&opening.GetIndexPath(), ArchiveOpenStatus::IndexNotOpened},
                                      std::pair{&opening.GetDataPath(), ArchiveOpenStatus::DataNotOpened}}) {
        if (const ErrorOr<void> allowed = fileSystem.MayWrite(path->c_str()); !allowed) {
            const std::error_code& reason = allowed.Error();
            writeRefusal = ToolError{*path, "cannot be opened for writing", reason};
            return ArchiveOpenFailure{stops, reason};
        }
    }
    return {};
}

// A run whose archive does not open stops before the first record: every record with a payload is
// not reached, and the run's last line says why.
void TellStopAtTheArchive(const PatchContainer& container, RunPlan& plan, CPlanObserver& told) {
    told.Start(plan);
    for (std::uint32_t i = 0; i < container.RecordCount(); ++i) {
        RecordPlan record;
        record.tableIndex = i;
        record.record = container.records[i];
        record.outcome = record.record.dataSize == 0 ? PlanOutcome::Skipped : PlanOutcome::NotReached;
        told.Record(record);
    }
    wchar_t line[64] = {};
    std::swprintf(line, sizeof(line) / sizeof(line[0]), RUN_ARCHIVE_REFUSED, ARCHIVE_DATA_FILE_NAME);
    told.Line(line);
}

// Walks the records as the run would, handing each to the observer, and sets where the data file
// ends after the run and the room the run takes.
Status SimulateRun(const CDataArchive& archive, CAbstractFile& patch, const std::wstring& patchPath,
                   const PatchContainer& container, CPayloadBuffer& buffer, WriteRights rights, RunPlan& plan,
                   CPlanObserver& told) {
    CRunSimulation simulation(archive, patch, patchPath, container, plan, told, rights);
    WalkRecords(patch, container, simulation, buffer,
                [&simulation](std::uint32_t tableIndex, const wchar_t* format, std::uint32_t value) {
                    simulation.Print(tableIndex, format, value);
                });
    if (simulation.Failure()) {
        return *simulation.Failure();
    }
    simulation.HandOverRest();
    plan.dataSizeAfter = simulation.DataEnd();
    plan.spaceNeeded = SaturatedSum(plan.dataSizeAfter - plan.dataSizeBefore, simulation.LooseGrowth());
    return {};
}

// The volume's free space against the room the run takes, and whether the data file's new length is
// one the volume keeps.
Status JudgeRoom(CFileSystem& fileSystem, const std::wstring& directory, const CDataArchive& archive,
                 RunPlan& plan) {
    const ErrorOr<FreeSpace> space = fileSystem.QueryFreeSpace(directory.c_str());
    if (!space) {
        return ToolError{directory, "gives no figure for its free space", space.Error()};
    }
    plan.freeSpace = space->available;
    if (!plan.SpaceSuffices()) {
        plan.transcriptDoubt = TranscriptDoubt::SpaceShort;
    } else if (plan.dataSizeAfter > SizeSurelyKept(plan.dataSizeBefore)) {
        // FAT's limit is the volume type's to tell: a volume that cannot tell its type is one of a
        // type not known. The far limits beyond it depend on more than the type.
        VolumeType volume{};
        if (SizeSurelyKept(plan.dataSizeBefore) == FAT_LARGEST_FILE) {
            if (ErrorOr<VolumeType> told = fileSystem.QueryVolumeType(archive.GetDataPath().c_str())) {
                volume = std::move(*told);
            }
        }
        plan.volumeType = volume.name;
        if (volume.fileLimit != VolumeFileLimit::None) {
            plan.transcriptDoubt = TranscriptDoubt::SizeRefused;
            plan.sizeLimit =
                volume.fileLimit == VolumeFileLimit::Below4GiB ? SizeLimit::WouldFail : SizeLimit::MayFail;
        }
    }
    return {};
}

} // namespace

Expected<RunPlan> MakeRunPlan(CFileSystem& fileSystem, const std::wstring& patchPath,
                              const std::wstring& directory, CPlanObserver* observer,
                              ArchiveHeldByTool* keepOpen, WriteRights rights) {
    CPlanObserver nobody;
    CPlanObserver& told = observer != nullptr ? *observer : nobody;
    RunPlan plan;
    ErrorOr<std::unique_ptr<CAbstractFile>> patchOpened =
        fileSystem.OpenFile(patchPath.c_str(), FILE_MODE_READ);
    if (!patchOpened) {
        return ToolError{patchPath, "cannot be opened for reading", patchOpened.Error()};
    }
    const std::unique_ptr<CAbstractFile> patch = std::move(*patchOpened);
    PatchContainer container;
    // The check and the walk read the payloads through one buffer, as the run does.
    CPayloadBuffer buffer;
    const ContainerResult judged = JudgeCheckedContainer(*patch, container, buffer);
    // A read that failed on the way judged nothing: the plan fails, where a refusal foretells the run's.
    if (!judged && judged.Error().readFailed) {
        return ToolError{patchPath, "cannot be read", judged.Error().reason};
    }
    plan.containerStatus = StatusOf(judged);
    if (plan.containerStatus != ContainerStatus::Ready) {
        told.Start(plan);
        told.Line(ContainerRefusal(plan.containerStatus));
        return plan;
    }
    plan.recordCount = container.RecordCount();

    // The set is opened to read, so a read-only set is planned for and an overlay copies nothing up;
    // the right to write that the run needs is asked of each file apart.
    auto archive = std::make_unique<CDataArchive>(fileSystem, directory, ArchiveAccess::ReadOnly);
    std::optional<ToolError> writeRefusal;
    const ArchiveOpenResult opened = OpenAsTheRun(fileSystem, *archive, rights, writeRefusal);
    plan.archiveStatus = StatusOf(opened);
    if (!opened) {
        // What it holds of the set is let go before the refusal is put in words, as the run lets go.
        archive.reset();
        // An index that could not be read was not judged: the plan fails, where a refusal foretells the
        // run's.
        if (plan.archiveStatus == ArchiveOpenStatus::IndexUnreadable) {
            return ArchiveOpenError(fileSystem, directory, ArchiveAccess::ReadOnly, opened.Error());
        }
        plan.archiveRefusal =
            writeRefusal ? *writeRefusal
                         : ArchiveOpenError(fileSystem, directory, ArchiveAccess::ReadOnly, opened.Error());
        TellStopAtTheArchive(container, plan, told);
        return plan;
    }

    std::unique_ptr<CAbstractFile> dataFileLock = LockDataFile(fileSystem, *archive, ArchiveAccess::ReadOnly);
    plan.entryCount = archive->GetEntries().size();
    const ErrorOr<std::uint64_t> dataEnd = archive->FindDataEnd();
    if (!dataEnd) {
        return ToolError{archive->GetDataPath(), "cannot tell its length", dataEnd.Error(), false};
    }
    plan.dataSizeBefore = *dataEnd;
    plan.dataKind = KindOfPath(fileSystem, archive->GetDataPath(), directory);
    plan.indexKind = KindOfPath(fileSystem, archive->GetIndexPath(), directory);
    told.Start(plan);
    if (Status walked = SimulateRun(*archive, *patch, patchPath, container, buffer, rights, plan, told);
        !walked) {
        return walked.Error();
    }
    if (Status room = JudgeRoom(fileSystem, directory, *archive, plan); !room) {
        return room.Error();
    }
    if (keepOpen != nullptr) {
        keepOpen->archive = std::move(archive);
        keepOpen->dataFileLock = std::move(dataFileLock);
    }
    return plan;
}

const char* OutcomeName(PlanOutcome outcome) {
    switch (outcome) {
    case PlanOutcome::Skipped:
        return "skipped";
    case PlanOutcome::InPlace:
        return "inPlace";
    case PlanOutcome::Moved:
        return "moved";
    case PlanOutcome::LooseOverwritten:
        return "looseOverwritten";
    case PlanOutcome::Refused:
        return "refused";
    case PlanOutcome::LooseMissing:
        return "looseMissing";
    case PlanOutcome::LooseNotAFile:
        return "looseNotAFile";
    case PlanOutcome::LooseNotWritable:
        return "looseNotWritable";
    case PlanOutcome::LooseTooLarge:
        return "looseTooLarge";
    case PlanOutcome::PayloadUnreadable:
        return "payloadUnreadable";
    case PlanOutcome::NotReached:
        return "notReached";
    }
    return "notReached";
}

const char* MoveReasonName(MoveReason reason) {
    switch (reason) {
    case MoveReason::None:
        break;
    case MoveReason::SlotLength:
        return "slotLength";
    case MoveReason::Packed:
        return "packed";
    }
    return "";
}
