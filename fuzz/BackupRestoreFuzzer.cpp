// Restores backups into a small archive set written afresh for every input, changed first as the
// input says, with faults injected into restore's file operations. The backup is either the
// input's bytes, which `list` also describes, or one that patchtool's own writer makes of the set
// for a patch that the input holds, after which the patch runs, whole or stopped part-way. Checks
// what restore promises:
//   - a restore that refuses, or fails before its first write, leaves every file of the set as it
//     was; so does a dry run;
//   - a change since the backup where no run of the patch writes (the index outside the entries
//     the patch rewrites, the data file below its old end outside the saved slots, and with the
//     set's checksums a loose file the backup does not save, or a new one) is refused without
//     --force; a data file cut shorter even with it (a saved loose file gone is made again);
//   - a restore that reports success says it read the set back, and leaves the index, the slots,
//     the data file's length and the saved loose files as the backup holds them, and every other
//     byte as it was; a backup made here then leaves the set exactly as it was when the backup was
//     made, unless --force let a change pass;
//   - a backup made here restores, without --force, after its patch ran whole or part-way;
//   - a restore that stopped part-way completes when it is run again;
//   - a backup that `list` calls damaged is refused.
//
// Input: a shape byte, four control bytes, then a backup file, or else a run byte and a patch file.
//   shape byte: which set is written (see SHAPES)
//   control byte 0: bit 0 --force, bit 1 --dry-run, bits 2-7 the restore's operation that fails (0: none)
//   control byte 1: bit 7 the fault lasts from then on, bits 5-6 how much of a failing transfer moves,
//           bits 0-4 the change to the set (see ChangeSet)
//   control bytes 2-3: where the change goes (little-endian)
//   run byte: 0 the patch does not run, 1 it runs whole, N it stops at its operation N - 1 (each
//           from then on fails, as when the run is killed there)
// fuzz/make_seeds.py makes the seeds, the backups with patchtool's own writer, of the sets written
// here.

#include "FuzzWorkspace.h"
#include "archive/ArchiveEntry.h"
#include "container/ChecksumBlock.h"
#include "main/PatchRun.h"
#include "tests/faultfs/FaultFileSystem.h"
#include "tools/patchtool/backup/BackupReader.h"
#include "tools/patchtool/backup/BackupRestore.h"
#include "tools/patchtool/backup/BackupText.h"
#include "tools/patchtool/backup/BackupWriter.h"
#include "tools/patchtool/text/JsonWriter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <optional>

using fuzzspace::Bytes;
using fuzzspace::Check;

namespace {

// Every file restore opens goes through the fault-injecting file system.
CFaultFileSystem fileSystem;

constexpr const char* INDEX_FILE = "DATA0.RKV";
constexpr const char* DATA_FILE = "DATA1.RKV";
constexpr std::array<const char*, 9> LOOSE_FILES = {"res/D00000.bin", "res/D00001.bin", "res/D00002.bin",
                                                    "res/D00003.bin", "res/D00004.bin", "res/D00005.bin",
                                                    "res/D00006.bin", "res/D00007.bin", "res/D00008.bin"};
constexpr const char* BACKUP_FILE = "backup.ptb";
constexpr const char* PATCH_FILE = "patch.bin";

// The shapes of set that restore meets. A data file past 4 GiB is left out: writing and reading it
// back for every input would slow the fuzzer to a crawl.
struct SetShape {
    std::uint32_t entryCount = ARCHIVE_SHORT_ENTRY_COUNT;
    // Loose files 0 to looseFiles - 1; with none, `res` is there empty unless `noResourceFolder`.
    std::size_t looseFiles = 2;
    bool noResourceFolder = false;
    // Every entry empty, in an empty data file.
    bool emptyDataFile = false;
};

// fuzz/make_seeds.py writes the same sets, in the same order.
constexpr std::array<SetShape, 7> SHAPES = {{
    {},
    {ARCHIVE_SHORT_ENTRY_COUNT, 0, true},
    {ARCHIVE_SHORT_ENTRY_COUNT, 0},
    {ARCHIVE_SHORT_ENTRY_COUNT, 1},
    {ARCHIVE_SHORT_ENTRY_COUNT, LOOSE_FILES.size() - 1},
    {ARCHIVE_LONG_ENTRY_COUNT},
    {ARCHIVE_SHORT_ENTRY_COUNT, 2, false, true},
}};

// The set the seeds' backups were made of: sixteen entries, every fifth one packed, in a data file
// of distinct bytes (or all empty in an empty one), and the shape's loose files, the first two of
// which are always the same.
void WriteSet(const SetShape& shape) {
    std::vector<ArchiveEntry> entries(shape.entryCount, ArchiveEntry{0, 0, 0, 0});
    for (std::uint64_t i = 0; i < 16 && !shape.emptyDataFile; ++i) {
        entries[i] = ArchiveEntry{64 * i, 40 + i, 40 + i, i % 5 == 4 ? 1u : 0u};
    }
    fuzzspace::Write(INDEX_FILE, entries.data(), entries.size() * sizeof(ArchiveEntry));
    Bytes data(shape.emptyDataFile ? 0 : 1024);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    fuzzspace::Write(DATA_FILE, data.data(), data.size());
    std::error_code error;
    std::filesystem::remove_all("res", error);
    if (!shape.noResourceFolder) {
        Check(std::filesystem::create_directory("res", error), "the workspace takes the res folder");
    }
    for (std::size_t i = 0; i < shape.looseFiles; ++i) {
        const Bytes loose(i == 0 ? 2048 + 128 : 300 + 37 * (i - 1), static_cast<std::uint8_t>(0x52 + i));
        fuzzspace::Write(LOOSE_FILES[i], loose.data(), loose.size());
    }
}

// Every file of the set, and whether it is there.
struct SetBytes {
    Bytes index;
    Bytes data;
    std::array<std::optional<Bytes>, LOOSE_FILES.size()> loose;

    bool operator==(const SetBytes&) const = default;
};

SetBytes ReadSet() {
    SetBytes set{fuzzspace::Read(INDEX_FILE), fuzzspace::Read(DATA_FILE), {}};
    for (std::size_t i = 0; i < LOOSE_FILES.size(); ++i) {
        std::error_code error;
        if (std::filesystem::exists(LOOSE_FILES[i], error)) {
            set.loose[i] = fuzzspace::Read(LOOSE_FILES[i]);
        }
    }
    return set;
}

enum class Change {
    None,
    IndexByte,
    DataByte,
    DataGrows,
    DataCut,
    LooseByte0,
    LooseByte1,
    LooseRemoved,
    LooseAdded
};

// What changed in the set since the backup; `at` is where it happened, when it has a place.
struct ChangeMade {
    Change change = Change::None;
    std::uint64_t at = 0;
};

// Changes the set as another program, a hand edit or a run of the patch might have.
// A change that would find nothing to change in this shape (a byte of an empty or missing file, a
// missing file removed) is none.
ChangeMade ChangeSet(std::uint8_t kind, std::uint16_t where, const SetShape& shape) {
    const auto flip = [](const char* path, std::uint64_t at) {
        Bytes bytes = fuzzspace::Read(path);
        at %= bytes.size();
        bytes[at] ^= 0x5A;
        fuzzspace::Write(path, bytes.data(), bytes.size());
        return at;
    };
    ChangeMade made{static_cast<Change>(kind % 9), where};
    const bool noData = shape.emptyDataFile && made.change != Change::DataGrows;
    const bool noLoose =
        (made.change == Change::LooseByte0 && shape.looseFiles < 1) ||
        ((made.change == Change::LooseByte1 || made.change == Change::LooseRemoved) && shape.looseFiles < 2);
    if ((noData && (made.change == Change::DataByte || made.change == Change::DataCut)) || noLoose) {
        made.change = Change::None;
    }
    switch (made.change) {
    case Change::None:
        break;
    case Change::IndexByte:
        made.at = flip(INDEX_FILE, where);
        break;
    case Change::DataByte:
        made.at = flip(DATA_FILE, where);
        break;
    case Change::DataGrows: {
        Bytes data = fuzzspace::Read(DATA_FILE);
        data.resize(data.size() + where % 512 + 1, 0xEE);
        fuzzspace::Write(DATA_FILE, data.data(), data.size());
        break;
    }
    case Change::DataCut: {
        Bytes data = fuzzspace::Read(DATA_FILE);
        made.at = where % data.size();
        data.resize(made.at);
        fuzzspace::Write(DATA_FILE, data.data(), data.size());
        break;
    }
    case Change::LooseByte0:
        made.at = flip(LOOSE_FILES[0], where);
        break;
    case Change::LooseByte1:
        made.at = flip(LOOSE_FILES[1], where);
        break;
    case Change::LooseRemoved:
        std::remove(LOOSE_FILES[1]);
        break;
    case Change::LooseAdded: {
        // The first loose file the shape lacks, in a res folder made for it where there is none.
        std::error_code error;
        std::filesystem::create_directory("res", error);
        const Bytes added(where % 3000, 0x54);
        fuzzspace::Write(LOOSE_FILES[shape.looseFiles], added.data(), added.size());
        break;
    }
    }
    return made;
}

bool LooseFileSaved(const BackupDescription& backup, std::uint64_t resource) {
    return std::any_of(backup.parts.begin(), backup.parts.end(), [&](const BackupPartInfo& part) {
        return part.kind == BackupPartKind::LooseFile && part.target == resource;
    });
}

// True when the change lies in bytes that no run of the backed-up patch changes, so the backup
// must not be restored over it without --force.
bool ChangeIsForeign(const ChangeMade& made, const BackupDescription& backup) {
    const std::uint64_t oldEnd = backup.header.dataSize;
    switch (made.change) {
    case Change::IndexByte:
        return !std::binary_search(backup.touchedEntries.begin(), backup.touchedEntries.end(),
                                   made.at / sizeof(ArchiveEntry));
    case Change::DataByte:
        return made.at < oldEnd &&
               std::none_of(backup.parts.begin(), backup.parts.end(), [&](const BackupPartInfo& part) {
                   return part.kind == BackupPartKind::DataSlot && made.at >= part.target &&
                          made.at - part.target < part.length;
               });
    case Change::DataCut:
    case Change::LooseRemoved:
        return made.at < oldEnd || made.change == Change::LooseRemoved;
    case Change::LooseByte0:
    case Change::LooseByte1:
        // Backups record every loose file of the folder, saved or not, from the version that added
        // the set's checksums on.
        return backup.checksums && !LooseFileSaved(backup, made.change == Change::LooseByte0 ? 0 : 1);
    case Change::LooseAdded:
        return backup.checksums.has_value();
    default:
        return false;
    }
}

// True when not even --force lets the backup be restored over the change: the data file is shorter
// than it was. A loose file the backup saves that is gone is made again with --force.
bool ChangeIsIrreparable(const ChangeMade& made, const BackupDescription& backup) {
    return made.change == Change::DataCut && made.at < backup.header.dataSize;
}

// `length` bytes of the backup file from `offset`, which `list` found to lie inside it.
Bytes PartBytes(const Bytes& backup, const BackupPartInfo& part) {
    return Bytes(backup.begin() + static_cast<std::ptrdiff_t>(part.offset),
                 backup.begin() + static_cast<std::ptrdiff_t>(part.offset + part.length));
}

// The set as a restore that reports success must leave it: what the backup holds where it holds
// something, every other byte as it was before.
void CheckRestored(const SetBytes& before, const SetBytes& after, const BackupDescription& backup,
                   const Bytes& backupBytes) {
    const std::uint64_t oldEnd = backup.header.dataSize;
    Check(after.data.size() == oldEnd, "the data file has its old length again");
    std::vector<bool> saved(oldEnd, false);
    std::array<bool, LOOSE_FILES.size()> looseSaved{};
    for (const BackupPartInfo& part : backup.parts) {
        const Bytes bytes = PartBytes(backupBytes, part);
        switch (part.kind) {
        case BackupPartKind::IndexFile:
            Check(after.index == bytes, "the index file as the backup holds it");
            break;
        case BackupPartKind::DataSlot:
            Check(part.target + part.length <= after.data.size() &&
                      std::equal(bytes.begin(), bytes.end(),
                                 after.data.begin() + static_cast<std::ptrdiff_t>(part.target)),
                  "each slot as the backup holds it");
            std::fill_n(saved.begin() + static_cast<std::ptrdiff_t>(part.target), part.length, true);
            break;
        case BackupPartKind::LooseFile:
            if (part.target < LOOSE_FILES.size()) {
                Check(after.loose[part.target] == bytes, "each saved loose file as the backup holds it");
                looseSaved[part.target] = true;
            }
            break;
        default:
            break;
        }
    }
    for (std::uint64_t i = 0; i < oldEnd; ++i) {
        Check(saved[i] || (i < before.data.size() && before.data[i] == after.data[i]),
              "the data file's bytes outside the slots as they were");
    }
    for (std::size_t i = 0; i < LOOSE_FILES.size(); ++i) {
        Check(looseSaved[i] || after.loose[i] == before.loose[i], "a loose file the backup lacks as it was");
    }
}

// `list` of the backup: its description, as text and as JSON.
std::optional<BackupDescription> List() {
    const std::unique_ptr<CAbstractFile> file =
        FileOrNull(fileSystem.OpenFile(L"backup.ptb", FILE_MODE_READ));
    Check(file != nullptr, "the backup file opens");
    BackupDescription description;
    if (!DescribeBackup(*file, description)) {
        return std::nullopt;
    }
    Check(!DescribeBackupText(description).empty(), "list describes a backup");
    CJsonWriter json;
    json.BeginObject();
    DescribeBackupJson(description, json);
    json.EndObject();
    if (description.intact) {
        for (const BackupPartInfo& part : description.parts) {
            Check(part.offset <= description.fileLength &&
                      part.length + sizeof(std::uint32_t) <= description.fileLength - part.offset,
                  "a whole backup's parts lie inside it");
        }
    }
    return description;
}

class CBytesSink : public CBackupSink {
public:
    bool Put(const void* bytes, std::uint32_t size) override {
        const auto* first = static_cast<const std::uint8_t*>(bytes);
        written.insert(written.end(), first, first + size);
        return true;
    }

    Bytes written;
};

// The backup that patchtool's writer makes of the set for the patch in PATCH_FILE; none when it
// refuses the patch.
std::optional<Bytes> MakeBackup() {
    CBytesSink sink;
    RunPlan plan;
    BackupSelection selection;
    faultfs::Reset();
    if (!BackupForPatch(fileSystem, L"patch.bin", L".", 0, sink, plan, selection)) {
        return std::nullopt;
    }
    return std::move(sink.written);
}

// Runs the patch in PATCH_FILE on the set, every operation from `stop` on failing (0: none).
void RunPatch(std::uint64_t stop) {
    const std::unique_ptr<CAbstractFile> patch =
        FileOrNull(fileSystem.OpenFile(L"patch.bin", FILE_MODE_READ));
    PatchContainer container;
    Check(patch != nullptr && ReadCheckedContainer(*patch, container) == ContainerStatus::Ready,
          "a patch that was backed up can be run");
    faultfs::Reset();
    faultfs::FailAt(stop, FaultDuration::FromThenOn);
    faultfs::StartCounting();
    ApplyRecords(fileSystem, *patch, container);
    faultfs::StopCounting();
}

// A change after which a restore of a backup made here gives the set back as it was: one inside
// what the patch may change, or none.
bool ChangeIsRestorable(const ChangeMade& made, const BackupDescription& backup) {
    return made.change != Change::LooseAdded && !ChangeIsForeign(made, backup);
}

bool EnterWorkspace() {
    // The run reports on standard output; the fuzzer has no use for it.
    return fuzzspace::Enter("backup-restore-fuzz") && std::freopen("/dev/null", "w", stdout) != nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = EnterWorkspace();
    Check(ready, "workspace");
    if (size < 6) {
        return 0;
    }
    const SetShape& shape = SHAPES[data[0] % SHAPES.size()];
    ++data;
    --size;
    const bool force = (data[0] & 1) != 0;
    const bool dryRun = (data[0] & 2) != 0;
    const std::uint8_t fault = data[0] >> 2;
    const std::uint8_t faultKind = data[1];
    const auto where = static_cast<std::uint16_t>(data[2] | data[3] << 8);

    WriteSet(shape);
    const SetBytes original = ReadSet();
    Bytes backupBytes(data + 4, data + size);
    fuzzspace::Write(BACKUP_FILE, backupBytes.data(), backupBytes.size());
    std::optional<BackupDescription> listed = List();
    const bool made = !listed;
    if (made) {
        // Not a backup: a run byte and a patch, backed up here and then run.
        fuzzspace::Write(PATCH_FILE, data + 5, size - 5);
        std::optional<Bytes> backup = MakeBackup();
        if (!backup) {
            return 0;
        }
        backupBytes = std::move(*backup);
        fuzzspace::Write(BACKUP_FILE, backupBytes.data(), backupBytes.size());
        listed = List();
        Check(listed && listed->intact, "the writer's backup is whole");
        Check(ReadSet() == original, "backing up writes nothing to the set");
        if (data[4] != 0) {
            RunPatch(data[4] - 1u);
        }
    }

    const ChangeMade change = ChangeSet(faultKind & 0x1F, where, shape);
    const SetBytes before = ReadSet();

    faultfs::Reset();
    if (fault != 0) {
        faultfs::FailAt(fault, (faultKind & 0x80) ? FaultDuration::FromThenOn : FaultDuration::Once,
                        static_cast<ShortTransfer>((faultKind >> 5) & 3));
    }
    RestoreOptions options;
    options.force = force;
    options.dryRun = dryRun;
    faultfs::StartCounting();
    Expected<RestoreResult> restored = RestoreBackup(fileSystem, L"backup.ptb", L".", options);
    faultfs::StopCounting();
    const bool faulted = faultfs::FaultsInjected() > 0;
    const SetBytes after = ReadSet();

    Check(!restored || listed, "only a backup file is restored");
    const bool intact = listed && listed->intact;
    Check(!restored || intact, "a damaged backup is refused");
    if (!restored && !restored.Error().incomplete) {
        Check(after == before, "a refused restore writes nothing");
    }
    if (!intact) {
        return 0;
    }
    if (ChangeIsForeign(change, *listed) && (!force || ChangeIsIrreparable(change, *listed))) {
        Check(!restored, "a change that no run of the patch makes is refused");
    }
    if (made && !faulted && ChangeIsRestorable(change, *listed)) {
        Check(static_cast<bool>(restored), "a backup restores the set it was made of after its patch ran");
    }
    if (restored && dryRun) {
        Check(after == before, "a dry run writes nothing");
        return 0;
    }
    if (!restored && restored.Error().incomplete) {
        Check(!dryRun, "a dry run never stops part-way through writing");
        // Run again as the user is told to, with nothing failing now.
        faultfs::Reset();
        restored = RestoreBackup(fileSystem, L"backup.ptb", L".", options);
        Check(static_cast<bool>(restored), "an interrupted restore completes when it is run again");
    }
    if (restored) {
        Check(restored->checked, "a restore says it read the set back");
        const SetBytes restoredSet = ReadSet();
        CheckRestored(before, restoredSet, *listed, backupBytes);
        if (made && (!force || ChangeIsRestorable(change, *listed))) {
            Check(restoredSet == original, "the set as it was when the backup was made");
        }
    }
    return 0;
}
