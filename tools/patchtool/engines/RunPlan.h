#pragma once

// What running a patch in an archive folder would do, found without writing to any file: the
// container is read by the run's own reader, the archive is opened the way the run opens it, and
// the run's own walk over the records drives a simulation of the archive whose decisions are the
// archive's own (entry numbering, placement, the loose file's open and chunk limit).

#include "archive/ArchiveEntry.h"
#include "archive/DataArchive.h"
#include "archive/EntryNumbering.h"
#include "container/ContainerReader.h"
#include "tools/patchtool/commandline/ToolResult.h"
#include "tools/patchtool/engines/ArchiveFacts.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

enum class PlanOutcome {
    Skipped,           // size 0: the run passes over the record without a word
    InPlace,           // written over the entry's own slot
    Moved,             // appended at the end of the data file
    LooseOverwritten,  // the loose file is rewritten from its start
    Refused,           // the number names neither an entry nor a loose file
    LooseMissing,      // the loose file does not exist (the run never creates one)
    LooseNotAFile,     // a directory, a FIFO, a device or a socket has the loose file's name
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

    // Loose files: what has the file's name, and the file's length before and after.
    PathKind looseKind{};
    std::uint64_t looseLengthBefore = 0;
    std::uint64_t looseLengthAfter = 0;

    // Bytes the run writes for this record: payload, fill and record, or the whole loose file.
    std::uint64_t bytesWritten = 0;

    bool Fails() const;
};

// What the plan cannot foretell of the run's lines.
enum class TranscriptDoubt {
    None,
    SpaceShort,  // the volume lacks space: some write falls short, and which depends on the file system
    SizeRefused, // the data file grows past a size that its file system refuses, or may refuse (sizeLimit)
};

// What the data file's growth meets on its volume, by the volume's type.
enum class SizeLimit {
    None,      // no limit: the type is known to hold the file (ext4, tmpfs, NTFS, exFAT, ...)
    WouldFail, // FAT, which holds no file of 4 GiB: a write falls short
    MayFail,   // a type this system does not know, past a size that some file systems refuse
};

// The largest file FAT holds.
constexpr std::uint64_t FAT_LARGEST_FILE = 0xFFFFFFFFull;

struct RunPlan {
    ContainerStatus containerStatus = ContainerStatus::CannotOpen;
    ArchiveOpenStatus archiveStatus = ArchiveOpenStatus::NotOpened;
    // When the archive is refused: which file is at fault and why, in the system's words.
    std::optional<ToolError> archiveRefusal;

    // What has the index's and the data file's names, once the archive opened.
    PathKind indexKind{};
    PathKind dataKind{};

    std::uint32_t recordCount = 0; // of the table; 0 when the container is refused
    std::size_t entryCount = 0;
    std::uint64_t dataSizeBefore = 0;
    std::uint64_t dataSizeAfter = 0;
    std::uint64_t bytesWritten = 0;
    // New space the run takes: the data file's growth and the loose files' growth.
    std::uint64_t spaceNeeded = 0;
    std::uint64_t freeSpace = 0;
    // The records that fail, or that the run does not reach.
    std::uint32_t failingRecords = 0;
    TranscriptDoubt transcriptDoubt = TranscriptDoubt::None;
    // Asked only when the data file grows past the first size some file system refuses: the data
    // file's volume's type as the platform names it (empty when unknown), and what it means here.
    std::string volumeType;
    SizeLimit sizeLimit = SizeLimit::None;

    bool ArchiveOpens() const { return archiveStatus == ArchiveOpenStatus::Opened; }
    bool SpaceSuffices() const { return freeSpace >= spaceNeeded; }
    // The run prints exactly the lines the plan handed over.
    bool TranscriptExact() const { return transcriptDoubt == TranscriptDoubt::None; }
    // The run would end with "Success!", surely.
    bool Succeeds() const;
};

// Receives a plan as it is made, so that nothing of it is kept per record: the facts first, then
// every record of the table in table order, each once the run is through with it, and between them
// the run's lines in the order it prints them.
class CPlanObserver {
public:
    virtual ~CPlanObserver() = default;
    // Once, before any record or line: the verdicts on the container and the archive, and the
    // archive's facts before the run. The totals come with the finished plan.
    virtual void Start(const RunPlan& plan) { (void)plan; }
    virtual void Record(const RecordPlan& record) { (void)record; }
    // One line the run prints, with its line break.
    virtual void Line(const std::wstring& line) { (void)line; }
    // Whether it reads RecordPlan::alreadyHolds: telling it reads the payload and what it is
    // compared with, which a plan for an observer that never looks at it spares.
    virtual bool ReadsHoldings() const { return true; }
};

// Whether a plan asks for the right to write that the run needs (Checked), or plans as if the run
// had it (Assumed): a backup is made for a run that may come later, with other rights.
enum class WriteRights { Checked, Assumed };

// Foretells running the patch executable `patchPath` in the archive folder `directory`, every file
// read through `fileSystem`, handing each record and line to `observer` as it comes. The archive is
// opened for reading only, under a reader's lock that keeps runs out, and marked as patchtool's;
// with `rights` Checked, a file that the run could not open for writing stops the plan where it
// stops the run. Nothing is written. When `keepOpen` is given and the archive opened, it receives
// the open archive and its data file's lock, so the caller goes on holding it as the plan saw it.
// A read or a query that fails on the way is the plan's failure: what the plan handed over until
// then is no plan.
Expected<RunPlan> MakeRunPlan(CFileSystem& fileSystem, const std::wstring& patchPath,
                              const std::wstring& directory, CPlanObserver* observer = nullptr,
                              ArchiveHeldByTool* keepOpen = nullptr,
                              WriteRights rights = WriteRights::Checked);

// The size past which some common file system refuses to let a file grow that is `size` bytes long
// now: the file system holds a file of that size, so it takes any size up to the next such limit.
std::uint64_t SizeSurelyKept(std::uint64_t size);

// The outcome and the reason for a move as --json gives them, camelCase tokens: "inPlace",
// "looseMissing", "slotLength"; MoveReason::None gives "".
const char* OutcomeName(PlanOutcome outcome);
const char* MoveReasonName(MoveReason reason);
