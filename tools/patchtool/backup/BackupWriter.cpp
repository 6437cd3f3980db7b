/*
 * Makes a backup for a patch and can read a finished one back to check it. BackupForPatch plans
 * the run with the archive held, and the selector collects what the run would overwrite as the
 * plan is made. WriteBackup then gathers the sources, builds the header, sums the data file's
 * regions and only after that streams header, parts and trailer to the sink in one forward pass.
 * The hold lasts until that pass ends, so the plan, the sums and the saved bytes describe the same
 * set. ReadBackBackup is a separate step for when the file is complete.
 */
#include "tools/patchtool/backup/BackupWriter.h"

#include "archive/ArchivePath.h"
#include "tools/patchtool/backup/BackupFormat.h"
#include "tools/patchtool/backup/BackupReader.h"
#include "tools/patchtool/backup/BackupSelection.h"
#include "tools/patchtool/backup/SetChecksums.h"
#include "tools/patchtool/commandline/Report.h"
#include "tools/patchtool/engines/Crc32.h"
#include "tools/patchtool/engines/Pieces.h"

#include <cstring>
#include <memory>
#include <optional>

namespace {

// Writes the backup file front to back, keeping the CRC-32 of everything written.
class CBackupWriter {
public:
    // Keeps a reference to the sink and the bare progress pointer, so both must outlive the
    // writer. The progress may be null.
    CBackupWriter(CBackupSink& setOut, CBackupProgress* setProgress) : out(setOut), progress(setProgress) {}

    // For bytes that count in the file's sum but not in a part's: the header, part heads, the
    // parts' own sums and the trailer.
    bool Put(const void* bytes, std::uint32_t size) { return PutSummed(bytes, size, Crc32(bytes, size)); }

    // Bytes whose own CRC-32 is `crc`: the file's sum takes it without reading them again.
    bool PutSummed(const void* bytes, std::uint32_t size, std::uint32_t crc) {
        if (!out.Put(bytes, size)) {
            return false;
        }
        // Crc32Combine joins the sum of the bytes so far with the sum of the `size` bytes after
        // them, giving the sum of both in a row. This and the count move only once the sink has
        // taken the bytes, so they describe what was put out.
        fileCrc = Crc32Combine(fileCrc, crc, size);
        written += size;
        if (progress != nullptr) {
            progress->Advance(size);
        }
        return true;
    }

    // Clears the part's sum, so it has to come before the part's first PutBody. The head itself
    // counts only in the file's sum.
    bool PutHead(BackupPartKind kind, std::uint64_t target, std::uint64_t length) {
        const BackupPartHead head{kind, 0, target, length};
        partCrc = 0;
        return Put(&head, sizeof(head));
    }
    // One pass over the part's bytes for both the part's sum and the file's.
    bool PutBody(const void* bytes, std::uint32_t size) {
        const std::uint32_t crc = Crc32(bytes, size);
        partCrc = Crc32Combine(partCrc, crc, size);
        return PutSummed(bytes, size, crc);
    }
    // The part's sum follows its bytes and is itself covered by the file's sum. By now the caller
    // must have put exactly as many bytes as the head announced, since the head is already out.
    bool EndPart() { return Put(&partCrc, sizeof(partCrc)); }

    // A part whose bytes are all at hand.
    bool PutPart(BackupPartKind kind, const void* bytes, std::size_t size) {
        // The target is 0, as these parts belong to no position or resource number. The body goes
        // out as one piece with a 32-bit size, so it must stay below 4 GiB. A part with no bytes,
        // such as one for no touched entries, still gets its head and sum.
        return PutHead(kind, 0, size) && PutBody(bytes, static_cast<std::uint32_t>(size)) && EndPart();
    }

    bool PutTrailer() {
        // The length counts the trailer too: after 1000 bytes it is 1000 plus the trailer's size.
        // It is worked out before the first Put, which moves `written` on.
        BackupTrailer trailer{written + sizeof(BackupTrailer), 0, 0};
        if (!Put(&trailer.fileLength, sizeof(trailer.fileLength))) {
            return false;
        }
        // Taken only after the length has gone out, so the file's sum covers every byte ahead of
        // itself, the length among them. The second Put then sends the trailer from this field to
        // its end.
        trailer.fileCrc = fileCrc;
        return Put(&trailer.fileCrc, sizeof(trailer) - offsetof(BackupTrailer, fileCrc));
    }

private:
    CBackupSink& out;
    CBackupProgress* progress;
    std::uint64_t written = 0;
    std::uint32_t fileCrc = 0;
    std::uint32_t partCrc = 0;
};

// The sink fell short: no file named, the sink knows what failed and why.
ToolError WriteFellShort() {
    return ToolError{{}, "a write fell short", {}, false};
}

// Everything the backup is made of but the slots' bytes, gathered before a byte of it is written,
// so a file that cannot be read stops the backup before it starts.
struct BackupSources {
    BackupSelection selection;
    std::vector<unsigned char> index;
    std::vector<std::unique_ptr<CAbstractFile>> looseFiles; // open for reading, in the selection's order
    // The paths and lengths run parallel to looseFiles: index i means the same file in all three.
    std::vector<std::wstring> loosePaths;
    std::vector<std::uint64_t> looseLengths;
    std::vector<unsigned char> origin;
    BackupChecksums checksums; // the loose files' here; the regions' summed as the backup starts
};

Expected<BackupSources> GatherSources(CFileSystem& fileSystem, const RunPlan& plan,
                                      const BackupSelection& selection, const CDataArchive& archive,
                                      const std::wstring& directory) {
    BackupSources sources;
    sources.selection = selection;
    if (const ErrorOr<void> read = ReadIndexFile(fileSystem, directory, sources.index); !read) {
        return ToolError{archive.GetIndexPath(), "cannot be read in full", read.Error()};
    }
    // A read that succeeds can still give an index of another size than the plan saw. The header's
    // entry count comes from the plan, and the touched entries are numbers into these bytes, so
    // the two have to agree.
    if (sources.index.size() != plan.entryCount * sizeof(ArchiveEntry)) {
        return ToolError{archive.GetIndexPath(), "cannot be read in full", {}};
    }
    // Every loose file is opened before anything is written, so its length is known up front.
    const CSetFolder resources(fileSystem, archive.GetResourceDirectory());
    for (const std::uint32_t number : sources.selection.looseFiles) {
        const std::wstring path = LoosePath(resources, number);
        ErrorOr<std::unique_ptr<CAbstractFile>> opened = fileSystem.OpenFile(path.c_str(), FILE_MODE_READ);
        if (!opened) {
            return ToolError{path, "cannot be opened for reading", opened.Error()};
        }
        sources.looseFiles.push_back(std::move(*opened));
        sources.loosePaths.push_back(path);
        // Asked of the open file that later gives the bytes. The length is written in the part's
        // head before any of them is copied.
        const ErrorOr<std::int64_t> length = sources.looseFiles.back()->GetSize64();
        if (!length) {
            return ToolError{path, "cannot tell its length", length.Error(), false};
        }
        sources.looseLengths.push_back(static_cast<std::uint64_t>(*length));
    }
    // Read with the archive held, so they are the identities of the files whose bytes are saved.
    std::vector<FileIdentity> identities;
    for (const std::wstring& path :
         OriginFiles(fileSystem, directory, archive.GetResourceDirectory(), sources.selection.looseFiles)) {
        const ErrorOr<FileIdentity> identity = fileSystem.QueryFileIdentity(path.c_str());
        // A restore checks that the set is made of the very files that were backed up. Without an
        // identity it could not, so the backup is refused here.
        if (!identity) {
            return ToolError{path, "cannot be told from a copy: the system gives no identity for it",
                             identity.Error()};
        }
        identities.push_back(*identity);
    }
    // The name serves the messages only, so one beyond any system's limit is cut rather than refused.
    const std::string folder = AbsoluteFolder(fileSystem, directory).substr(0, BACKUP_FOLDER_LENGTH_LIMIT);
    sources.origin = OriginBytes(identities, folder);
    // Takes the folder and not the selection, so the sums are not limited to the loose files the
    // patch overwrites.
    Expected<std::vector<BackupLooseChecksum>> loose =
        SumLooseFiles(fileSystem, archive.GetResourceDirectory());
    if (!loose) {
        return loose.Error();
    }
    sources.checksums.loose = std::move(*loose);
    sources.checksums.regionSize = BackupRegionSize(static_cast<std::uint64_t>(plan.dataSizeBefore));
    // Only makes room: the sums are filled in later by SumDataRegions. The count is needed before
    // that, because WriteBackup works out the part's length from it.
    sources.checksums.regions.resize(
        static_cast<std::size_t>(BackupRegionCount(static_cast<std::uint64_t>(plan.dataSizeBefore))));
    return sources;
}

Expected<BackupHeader> MakeHeader(const RunPlan& plan, const CDataArchive& archive, std::uint64_t createdAt,
                                  const BackupSources& sources) {
    BackupHeader header{};
    std::memcpy(header.magic, BACKUP_MAGIC, sizeof(header.magic));
    header.version = BACKUP_VERSION;
    header.headerSize = sizeof(BackupHeader);
    header.createdAt = createdAt;
    header.dataSize = plan.dataSizeBefore;
    header.entryCount = static_cast<std::uint32_t>(plan.entryCount);
    header.indexCrc = Crc32(sources.index.data(), sources.index.size());
    header.untouchedIndexCrc = UntouchedIndexCrc(sources.index, sources.selection.touchedEntries);
    // Of the steps here, only this one reads the data file, and so only this one can fail. It uses
    // header.dataSize, which has to be set by now.
    if (const ErrorOr<void> read =
            DataSampleCrc(archive, header.dataSize, sources.selection.slots, header.dataSampleCrc);
        !read) {
        return ToolError{archive.GetDataPath(), "cannot be read", read.Error(), false};
    }
    // The five are the parts each backup has: index file, touched entries, origin, data regions
    // and loose checksums. With 3 slots and 2 loose files the count is 10. A fixed part added to
    // WriteBackup has to be counted here as well.
    header.partCount =
        static_cast<std::uint32_t>(5 + sources.selection.slots.size() + sources.selection.looseFiles.size());
    header.patchRecordCount = sources.selection.patchRecordCount;
    header.patchTableCrc = sources.selection.patchTableCrc;
    // Covers the bytes ahead of this field, so it comes last; a field changed afterwards would no
    // longer match the sum.
    header.headerCrc = Crc32(&header, offsetof(BackupHeader, headerCrc));
    return header;
}

// One part whose `length` bytes `read` gives piece by piece (an ErrorOr<void> each); a read that
// fails is `source`'s, with the read's reason.
template <typename Read>
Status PutCopiedPart(CBackupWriter& writer, BackupPartKind kind, std::uint64_t target, std::uint64_t length,
                     Read&& read, const std::wstring& source) {
    if (!writer.PutHead(kind, target, length)) {
        return WriteFellShort();
    }
    // Set only when a read fails. A copy that stops gives false whether the source or the sink was
    // at fault, and this tells the two apart.
    std::optional<std::error_code> readFailure;
    const bool copied = InPieces(
        length,
        [&](std::uint64_t done, unsigned char* piece, std::uint32_t size) {
            if (const ErrorOr<void> got = read(done, piece, size); !got) {
                readFailure = got.Error();
            }
            return !readFailure;
        },
        [&](const unsigned char* piece, std::uint32_t size) { return writer.PutBody(piece, size); });
    // Tested before `copied`, or a source that cannot be read would be reported as a write that
    // fell short.
    if (readFailure) {
        return ToolError{source, "cannot be read", *readFailure, false};
    }
    if (!copied || !writer.EndPart()) {
        return WriteFellShort();
    }
    return {};
}

} // namespace

// Nothing reaches the sink until the sources are gathered, the header is built and the data file
// has been summed, so a failure up to there leaves the sink untouched. A later failure leaves an
// unfinished backup in it, which is not undone here.
Status WriteBackup(CFileSystem& fileSystem, const RunPlan& plan, const BackupSelection& chosen,
                   const CDataArchive& archive, const std::wstring& directory, std::uint64_t createdAt,
                   CBackupSink& out, CBackupProgress* progress) {
    Expected<BackupSources> sources = GatherSources(fileSystem, plan, chosen, archive, directory);
    if (!sources) {
        return sources.Error();
    }
    const Expected<BackupHeader> header = MakeHeader(plan, archive, createdAt, *sources);
    if (!header) {
        return header.Error();
    }
    const BackupSelection& selection = sources->selection;
    const std::wstring& dataPath = archive.GetDataPath();

    // The data file is read whole for its regions' sums, then the backup is written: both count.
    const std::uint64_t looseChecksumsLength = sources->checksums.loose.size() * sizeof(BackupLooseChecksum);
    // Worked out from the counts, because the total is wanted before the sums exist. It must equal
    // what RegionsBytes makes below: 4 regions take the head plus 32 bytes.
    const std::uint64_t regionsLength =
        sizeof(BackupRegionsHead) + sources->checksums.regions.size() * sizeof(std::uint64_t);
    if (progress != nullptr) {
        // With a data file of 1000 bytes and a backup of 300, the total is 1300. A slot's bytes
        // thus count twice, once when summed and once when copied.
        progress->Start(header->dataSize +
                        BackupLength(plan, selection, sources->looseLengths,
                                     {sources->origin.size(), regionsLength, looseChecksumsLength}));
    }
    if (const ErrorOr<void> summed =
            SumDataRegions(archive, header->dataSize, selection.slots, sources->checksums, progress);
        !summed) {
        return ToolError{dataPath, "cannot be read", summed.Error(), false};
    }
    // Turned into bytes only now, as the call above has just filled in the sums. The loose files'
    // sums were complete since the gathering.
    const std::vector<unsigned char> regions = RegionsBytes(sources->checksums);
    const std::vector<unsigned char> looseChecksums = LooseChecksumsBytes(sources->checksums);
    CBackupWriter writer(out, progress);
    // The first write that falls short ends the chain, so nothing is put after a gap. These are
    // the five parts that MakeHeader counts, ahead of the slots and the loose files.
    if (!writer.Put(&*header, sizeof(BackupHeader)) ||
        !writer.PutPart(BackupPartKind::IndexFile, sources->index.data(), sources->index.size()) ||
        !writer.PutPart(BackupPartKind::TouchedEntries, selection.touchedEntries.data(),
                        selection.touchedEntries.size() * sizeof(std::uint32_t)) ||
        !writer.PutPart(BackupPartKind::Origin, sources->origin.data(), sources->origin.size()) ||
        !writer.PutPart(BackupPartKind::DataRegions, regions.data(), regions.size()) ||
        !writer.PutPart(BackupPartKind::LooseChecksums, looseChecksums.data(), looseChecksums.size())) {
        return WriteFellShort();
    }
    for (const DataRange& slot : selection.slots) {
        // The offset within the slot is added to the slot's place in the data file: 512 bytes into
        // a slot at 4096, the read starts at 4608.
        const auto readSlot = [&](std::uint64_t done, unsigned char* piece, std::uint32_t size) {
            return archive.ReadData(slot.position + done, piece, size);
        };
        if (Status put = PutCopiedPart(writer, BackupPartKind::DataSlot, slot.position, slot.length, readSlot,
                                       dataPath);
            !put) {
            return put;
        }
    }
    for (std::size_t i = 0; i < sources->looseFiles.size(); ++i) {
        CAbstractFile& file = *sources->looseFiles[i];
        // The offset is unused: the file was opened for this copy and is read once, so each read
        // goes on where the last one stopped. This relies on the pieces being asked for in order.
        const auto readLoose = [&](std::uint64_t, unsigned char* piece, std::uint32_t size) {
            return ReadInFull(file, piece, size);
        };
        // The files were opened in the selection's order, so the same index gives the number, the
        // length and the path.
        const std::uint32_t number = selection.looseFiles[i];
        if (Status put = PutCopiedPart(writer, BackupPartKind::LooseFile, number, sources->looseLengths[i],
                                       readLoose, sources->loosePaths[i]);
            !put) {
            return put;
        }
    }
    if (!writer.PutTrailer()) {
        return WriteFellShort();
    }
    return {};
}

// Fills `plan` and `selection` before the refusals below, so the caller has them even when no
// backup is made. If the planning itself fails, both stay as they were.
Status BackupForPatch(CFileSystem& fileSystem, const std::wstring& patchPath, const std::wstring& directory,
                      std::uint64_t createdAt, CBackupSink& out, RunPlan& plan, BackupSelection& selection,
                      CBackupProgress* progress) {
    // Lives until the function returns, which keeps the archive held while WriteBackup reads from
    // it.
    ArchiveHeldByTool held;
    CBackupSelector selector;
    // A read-only set is backed up too: the run it is kept for may come with the right to write.
    Expected<RunPlan> made =
        MakeRunPlan(fileSystem, patchPath, directory, &selector, &held, WriteRights::Assumed);
    if (!made) {
        return made.Error();
    }
    plan = std::move(*made);
    // Complete only once MakeRunPlan has returned, since the selector is fed while the plan is
    // made.
    selection = selector.Selection();
    if (plan.containerStatus != ContainerStatus::Ready) {
        return Refusal(patchPath, PatchRefusal(plan.containerStatus) + ", so a run changes nothing");
    }
    // Relies on MakeRunPlan setting archiveRefusal whenever it leaves no archive held, because its
    // text is read without a test.
    if (!held.archive) {
        return Refusal(directory, "cannot be backed up: " + plan.archiveRefusal->Text());
    }
    return WriteBackup(fileSystem, plan, selection, *held.archive, directory, createdAt, out, progress);
}

// Opens `path` but speaks of `name` in its messages, so the file can be checked under another name
// than the one shown. `length` is the number of bytes the caller wrote.
Status ReadBackBackup(CFileSystem& fileSystem, const std::wstring& path, std::uint64_t length,
                      const std::wstring& name) {
    ErrorOr<std::unique_ptr<CAbstractFile>> opened = fileSystem.OpenFile(path.c_str(), FILE_MODE_READ);
    if (!opened) {
        return ToolError{name, "cannot be read back", opened.Error()};
    }
    const std::unique_ptr<CAbstractFile> file = std::move(*opened);
    BackupDescription description;
    // A false result is reported as a system error, whereas a file that was described but is not
    // intact is refused with its damage below.
    if (!DescribeBackup(*file, description)) {
        return SystemError(name, "cannot be read back as a backup");
    }
    if (!description.intact) {
        return Refusal(name, "was written damaged: " + description.damage);
    }
    // A file can be whole by its own lengths and checksums and still not be the one just written,
    // so its length is also held against the caller's count.
    if (description.fileLength != length) {
        return Refusal(name, "was written damaged: it holds " + std::to_string(description.fileLength) +
                                 " bytes of the " + std::to_string(length) + " written");
    }
    return {};
}
