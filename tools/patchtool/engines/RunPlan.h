#pragma once

// What running a patch in an archive folder would do, found without writing to any file: the
// container is read by the run's own reader, the archive is opened the way the run opens it, and
// the run's own walk over the records drives a simulation of the archive whose decisions are the
// archive's own (entry numbering, placement, the loose file's open and chunk limit).

#include "archive/ArchiveEntry.h"
#include "archive/DataArchive.h"
#include "archive/EntryNumbering.h"
#include "container/ContainerReader.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class PlanOutcome {
    Skipped,           // size 0: the run passes over the record without a word
    InPlace,           // written over the entry's own slot
    Moved,             // appended at the end of the data file
    LooseOverwritten,  // the loose file is rewritten from its start
    Refused,           // the number names neither an entry nor a loose file
    LooseMissing,      // the loose file does not exist (the run never creates one)
    LooseNotWritable,  // the loose file exists but cannot be opened for writing
    LooseTooLarge,     // the payload needs more chunks than a loose file holds
    PayloadUnreadable, // the payload is not all in the patch file: the run stops here
    NotReached,        // after the run stopped
};

enum class MoveReason {
    None,
    SlotLength, // the payload's slot is not as long as the entry's old one
    Packed,     // a packed entry always moves, and is plain afterwards
};

// One record of the container and what the run would make of it.
struct RecordPlan {
    std::uint32_t tableIndex = 0;
    PatchRecord record{};
    EntryTarget target{EntryTargetKind::Refused, 0};
    PlanOutcome outcome = PlanOutcome::NotReached;
    MoveReason moveReason = MoveReason::None;
    // The entry or loose file already holds exactly this payload (as earlier records leave it).
    bool alreadyHolds = false;

    // Index entries: where the payload goes, the zero fill behind it, and the record before and
    // after; writesRecord is false when the record already describes the payload.
    std::uint64_t position = 0;
    std::uint32_t fill = 0;
    bool writesRecord = false;
    ArchiveEntry before{};
    ArchiveEntry after{};

    // Loose files: the file's length before and after.
    std::uint64_t looseLengthBefore = 0;
    std::uint64_t looseLengthAfter = 0;

    // Bytes the run writes for this record: payload, fill and record, or the whole loose file.
    std::uint64_t bytesWritten = 0;

    bool Fails() const;
};

struct RunPlan {
    ContainerStatus containerStatus = ContainerStatus::CannotOpen;
    ArchiveOpenStatus archiveStatus = ArchiveOpenStatus::NotOpened;
    // When the archive is refused: which file is at fault and why, in the system's words.
    std::string archiveRefusal;

    // Exactly the lines the run prints before its closing prompt, each with its line break.
    std::vector<std::wstring> transcript;
    // Every record of the table, in table order; empty when the container is refused.
    std::vector<RecordPlan> records;

    std::size_t entryCount = 0;
    std::int64_t dataSizeBefore = 0;
    std::int64_t dataSizeAfter = 0;
    std::uint64_t bytesWritten = 0;
    // New space the run takes: the data file's growth and the loose files' growth.
    std::uint64_t spaceNeeded = 0;
    bool freeSpaceKnown = false;
    std::uint64_t freeSpace = 0;
    std::uint32_t failedCount = 0;

    bool ArchiveOpens() const { return archiveStatus == ArchiveOpenStatus::Opened; }
    bool SpaceSuffices() const { return !freeSpaceKnown || freeSpace >= spaceNeeded; }
    // The run would end with "Success!" and the space is there.
    bool Succeeds() const;
};

// Foretells running the patch executable `patchPath` in the archive folder `directory`, every file
// read through `fileSystem`. The archive
// is opened for reading and writing, as the run opens it, and nothing is written. When `keepOpen`
// is given and the archive opened, it receives the open archive, so the caller goes on holding it
// as the plan saw it.
void MakeRunPlan(CFileSystem& fileSystem, const std::wstring& patchPath, const std::wstring& directory,
                 RunPlan& plan, std::unique_ptr<CDataArchive>* keepOpen = nullptr);

// The outcome and the reason for a move as --json gives them, camelCase tokens: "inPlace",
// "looseMissing", "slotLength"; MoveReason::None gives "".
const char* OutcomeName(PlanOutcome outcome);
const char* MoveReasonName(MoveReason reason);
