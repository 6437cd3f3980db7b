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
#include <map>
#include <new>

namespace {

std::wstring FormatLine(const wchar_t* format, std::uint32_t value) {
    wchar_t line[64] = {};
    std::swprintf(line, sizeof(line) / sizeof(line[0]), format, value);
    return line;
}

// The archive as the run would leave it, record by record, with the archive's own decisions. It
// stands where the real archive stands in the run's walk over the records.
class CRunSimulation {
public:
    CRunSimulation(const CDataArchive& setArchive, CAbstractFile& setPatch,
                   const PatchContainer& setContainer, RunPlan& setPlan)
        : archive(setArchive), patch(setPatch), container(setContainer), plan(setPlan),
          entries(setArchive.GetEntries()), dataEnd(static_cast<std::uint64_t>(setPlan.dataSizeBefore)) {}

    // Receives each line the walk prints; the walk names the record each one is about, and the
    // payload it hands over next is that record's.
    void Print(std::uint32_t tableIndex, const wchar_t* format, std::uint32_t value) {
        plan.transcript.push_back(FormatLine(format, value));
        current = tableIndex;
        if (format == RUN_PATCHES_FAILED) {
            plan.failedCount = value;
        }
    }

    // The run reads every payload it reaches, so one that cannot be read stops the simulation as
    // it stops the run, whatever its target. Payloads are read and compared in pieces.
    ReplaceResult ReplaceEntry(std::uint32_t entryNumber, CReplacementPayload& payload) {
        RecordPlan& record = plan.records[current];
        if (!ReadsThrough(payload)) {
            record.outcome = PlanOutcome::PayloadUnreadable;
            return ReplaceResult::PayloadUnreadable;
        }
        const EntryTarget target = ResolveEntryNumber(entries.size(), entryNumber);
        bool installed = false;
        switch (target.kind) {
        case EntryTargetKind::Refused:
            record.outcome = PlanOutcome::Refused;
            break;
        case EntryTargetKind::LooseFile:
            installed = ReplaceLoose(record, target.number, payload);
            break;
        case EntryTargetKind::IndexEntry:
            installed = ReplaceIndexed(record, target.number, payload);
            break;
        }
        return installed ? ReplaceResult::Installed : ReplaceResult::Failed;
    }

    std::uint64_t DataEnd() const { return dataEnd; }
    std::uint64_t LooseGrowth() const { return looseGrowth; }

private:
    bool ReplaceIndexed(RecordPlan& record, std::uint32_t index, CReplacementPayload& payload) {
        ArchiveEntry& entry = entries[index];
        const EntryPlacement placement = PlaceEntry(entry, payload.Size());
        record.before = entry;
        record.position = placement.Position(dataEnd);
        if (!placement.Reachable(dataEnd)) {
            record.outcome = PlanOutcome::Refused; // no file position reaches it
            return false;
        }
        record.fill = placement.fill;
        record.writesRecord = !placement.keepsRecord;
        record.bytesWritten = placement.BytesWritten();
        record.outcome = placement.inPlace ? PlanOutcome::InPlace : PlanOutcome::Moved;
        if (!placement.inPlace) {
            record.moveReason = placement.plain ? MoveReason::SlotLength : MoveReason::Packed;
        }
        // Only a record that already tells the payload's length can point at the payload already.
        if (placement.keepsRecord) {
            const auto writer = entryWriters.find(index);
            record.alreadyHolds = writer != entryWriters.end()
                                      ? SameAsEarlier(plan.records[writer->second], payload)
                                      : DataHolds(archive, entry.offset, payload);
        }

        entry = placement.RecordAfter(dataEnd);
        record.after = entry;
        dataEnd = placement.EndAfter(dataEnd);
        entryWriters[index] = current;
        return true;
    }

    bool ReplaceLoose(RecordPlan& record, std::uint32_t resourceNumber, CReplacementPayload& payload) {
        const std::uint32_t payloadSize = payload.Size();
        const std::wstring& directory = archive.GetResourceDirectory();
        CFileSystem& fileSystem = archive.FileSystem();
        const std::unique_ptr<CAbstractFile> file =
            OpenLooseFileForWriting(fileSystem, directory, resourceNumber);
        if (!file) {
            const std::wstring path = JoinPath(directory.c_str(), LooseFileName(resourceNumber).c_str());
            record.outcome = fileSystem.OpenFile(path.c_str(), FILE_MODE_READ) ? PlanOutcome::LooseNotWritable
                                                                               : PlanOutcome::LooseMissing;
            return false;
        }
        LooseFileHeader header;
        if (!BuildLooseFileHeader(payloadSize, header)) {
            record.outcome = PlanOutcome::LooseTooLarge;
            return false;
        }
        record.outcome = PlanOutcome::LooseOverwritten;
        // An earlier record of the run left the file at the length it wrote.
        const auto length = looseLengths.find(resourceNumber);
        const LooseFileWrite write = PlaceLooseFile(
            length != looseLengths.end() ? length->second : static_cast<std::uint64_t>(file->GetSize64()),
            payloadSize);
        record.looseLengthBefore = write.lengthBefore;
        record.looseLengthAfter = write.lengthAfter;
        record.bytesWritten = write.BytesWritten();
        looseGrowth += write.Growth();

        const auto writer = looseWriters.find(resourceNumber);
        if (writer != looseWriters.end()) {
            record.alreadyHolds = SameAsEarlier(plan.records[writer->second], payload);
        } else {
            LooseFileContents contents;
            record.alreadyHolds =
                ReadLooseFile(fileSystem, directory, resourceNumber, contents) && contents.wellFormed &&
                contents.header.totalSize == payloadSize &&
                static_cast<std::uint64_t>(contents.fileSize) == record.looseLengthAfter &&
                VisitPieces(payload, [&contents](std::uint32_t offset, const unsigned char* bytes,
                                                 std::uint32_t size) {
                    return std::memcmp(contents.payload.get() + offset, bytes, size) == 0;
                });
        }
        looseLengths[resourceNumber] = record.looseLengthAfter;
        looseWriters[resourceNumber] = current;
        return true;
    }

    // The target holds what an earlier record of this run wrote there.
    bool SameAsEarlier(const RecordPlan& earlier, CReplacementPayload& payload) {
        CPayloadBuffer earlierBuffer;
        CPatchPayload earlierPayload(patch, container.fileSize, earlier.record, earlierBuffer);
        return earlier.record.dataSize == payload.Size() &&
               VisitPieces(payload, [&earlierPayload](std::uint32_t offset, const unsigned char* bytes,
                                                      std::uint32_t size) {
                   const PayloadBytes piece = earlierPayload.Piece(offset, size);
                   return piece.bytes != nullptr && std::memcmp(piece.bytes, bytes, size) == 0;
               });
    }

    const CDataArchive& archive;
    CAbstractFile& patch;
    const PatchContainer& container;
    RunPlan& plan;
    std::vector<ArchiveEntry> entries;
    std::uint64_t dataEnd;
    std::uint64_t looseGrowth = 0;
    std::size_t current = 0; // the record the walk is at
    // The last record that wrote each entry or loose file, and the loose files' lengths so far.
    std::map<std::uint32_t, std::size_t> entryWriters;
    std::map<std::uint32_t, std::size_t> looseWriters;
    std::map<std::uint32_t, std::uint64_t> looseLengths;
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
    case PlanOutcome::LooseNotWritable:
    case PlanOutcome::LooseTooLarge:
    case PlanOutcome::PayloadUnreadable:
    case PlanOutcome::NotReached:
        break;
    }
    return true;
}

bool RunPlan::Succeeds() const {
    return containerStatus == ContainerStatus::Ready && ArchiveOpens() && failedCount == 0 &&
           std::none_of(records.begin(), records.end(),
                        [](const RecordPlan& record) { return record.Fails(); }) &&
           SpaceSuffices();
}

void MakeRunPlan(CFileSystem& fileSystem, const std::wstring& patchPath, const std::wstring& directory,
                 RunPlan& plan, std::unique_ptr<CDataArchive>* keepOpen) {
    plan = RunPlan{};
    const std::unique_ptr<CAbstractFile> patch = fileSystem.OpenFile(patchPath.c_str(), FILE_MODE_READ);
    PatchContainer container;
    plan.containerStatus = patch ? ReadCheckedContainer(*patch, container) : ContainerStatus::CannotOpen;
    if (plan.containerStatus != ContainerStatus::Ready) {
        plan.transcript.push_back(ContainerRefusal(plan.containerStatus));
        return;
    }
    for (std::uint32_t i = 0; i < container.RecordCount(); ++i) {
        RecordPlan record;
        record.tableIndex = i;
        record.record = container.records[i];
        record.outcome = record.record.dataSize == 0 ? PlanOutcome::Skipped : PlanOutcome::NotReached;
        plan.records.push_back(record);
    }

    auto archive = std::make_unique<CDataArchive>(fileSystem, directory, ArchiveAccess::ReadWrite);
    std::error_code reason;
    const bool opened = CallWithReason(reason, [&] { return archive->Open(); });
    plan.archiveStatus = archive->GetOpenStatus();
    if (!opened) {
        plan.archiveRefusal = ArchiveOpenReason(fileSystem, directory, plan.archiveStatus, reason);
        wchar_t line[64] = {};
        std::swprintf(line, sizeof(line) / sizeof(line[0]), RUN_ARCHIVE_REFUSED, ARCHIVE_DATA_FILE_NAME);
        plan.transcript.push_back(line);
        return;
    }

    plan.entryCount = archive->GetEntries().size();
    plan.dataSizeBefore = archive->GetDataSize();
    for (RecordPlan& record : plan.records) {
        record.target = ResolveEntryNumber(plan.entryCount, record.record.entryIndex);
    }
    CRunSimulation simulation(*archive, *patch, container, plan);
    WalkRecords(*patch, container, simulation,
                [&simulation](std::uint32_t tableIndex, const wchar_t* format, std::uint32_t value) {
                    simulation.Print(tableIndex, format, value);
                });

    plan.dataSizeAfter = static_cast<std::int64_t>(simulation.DataEnd());
    plan.spaceNeeded =
        static_cast<std::uint64_t>(plan.dataSizeAfter - plan.dataSizeBefore) + simulation.LooseGrowth();
    for (const RecordPlan& record : plan.records) {
        plan.bytesWritten += record.bytesWritten;
    }
    FreeSpace space{};
    plan.freeSpaceKnown = fileSystem.QueryFreeSpace(directory.c_str(), space);
    plan.freeSpace = space.available;
    if (keepOpen != nullptr) {
        *keepOpen = std::move(archive);
    }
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
