/*
 * Builds the files a benchmark case runs on: a pristine archive, patches for it, the plan of
 * writes a run should make and the output it should print. BuildCase writes the archive first,
 * then the patches, because the plan needs both the archive's entries and the offsets at which the
 * payloads landed in the plain patch. The resulting Built also records which old bytes and loose
 * files a run overwrites. Reset uses that to restore a work folder without copying the whole data
 * file, and ExpectSameArchive uses it to choose the files to compare.
 */
#include "BenchmarkArchive.h"

#include "BenchmarkRunner.h"
#include "NativeFileSystem.h"
#include "archive/ArchiveEntry.h"
#include "archive/EntryNumbering.h"
#include "archive/EntryPlacement.h"
#include "archive/LooseResourceFile.h"
#include "container/ChecksumBlock.h"
#include "container/ContainerReader.h"
#include "tools/containerwriter/ContainerLayout.h"
#include "tools/containerwriter/ContainerWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <unistd.h>

namespace bench {

namespace {

// Writes `length` bytes that depend only on the seed and the position, since `word` starts at 0 in
// each call. Equal seeds therefore give equal bytes, and a shorter stream is the beginning of a
// longer one. The callers keep their seeds apart: 1 for the data file, 1000 + i for loose files,
// 5000 + i for payloads.
void WriteStream(int fd, std::uint64_t seed, std::uint64_t length) {
    std::vector<std::uint64_t> piece(kMiB / 8);
    std::uint64_t word = 0;
    while (length > 0) {
        for (std::uint64_t& value : piece) {
            value = Mix(seed * 0x100000001B3ull + word++);
        }
        // The piece is generated whole even when less is left, and only the needed bytes are
        // written, so a length need not be a multiple of 8.
        const std::size_t now = static_cast<std::size_t>(std::min<std::uint64_t>(length, kMiB));
        WriteAll(fd, piece.data(), now);
        length -= now;
    }
}

// The narrow-character twin of LooseFileName; both must give the same name, as 7 gives D00007.bin.
std::string LooseName(std::uint32_t resource) {
    char name[32];
    std::snprintf(name, sizeof(name), "D%05u.bin", resource);
    return name;
}

// Lays out the pristine archive and leaves its entries in `entries`, as MakePlan needs them. The
// index in `looseSizes` serves as the resource number.
void WriteArchive(const Case& c, const fs::path& directory, Built& built,
                  std::vector<ArchiveEntry>& entries) {
    std::error_code error;
    fs::create_directories(directory / "res", error);
    std::uint64_t cursor = 0;
    for (std::size_t i = 0; i < c.entrySizes.size(); ++i) {
        entries.push_back(ArchiveEntry{cursor, c.entrySizes[i], c.entrySizes[i], c.packed[i] ? 1u : 0u});
        // Entries start at slot boundaries, so the cursor moves by the slot's length and not by
        // the entry's size. Its final value is the data file's length, to which Reset and Shrink
        // cut back.
        cursor += SlotLength(c.entrySizes[i]);
    }
    built.dataSize = cursor;
    {
        CFd index(directory / "DATA0.RKV", O_WRONLY | O_CREAT | O_TRUNC);
        WriteAll(index.Get(), entries.data(), entries.size() * sizeof(ArchiveEntry));
        CFd data(directory / "DATA1.RKV", O_WRONLY | O_CREAT | O_TRUNC);
        WriteStream(data.Get(), 1, cursor);
    }
    for (std::uint32_t i = 0; i < c.looseSizes.size(); ++i) {
        CFd loose(directory / "res" / LooseName(i), O_WRONLY | O_CREAT | O_TRUNC);
        LooseFileHeader header;
        BuildLooseFileHeader(c.looseSizes[i], header);
        WriteAll(loose.Get(), &header, sizeof(header));
        // The stream covers the payload and the fill up to the alignment. A payload of 100 bytes
        // makes a file of 2176 bytes, so 128 bytes follow the 2048 of the header.
        WriteStream(loose.Get(), 1000 + i, LooseFileLength(c.looseSizes[i]) - sizeof(header));
    }
}

// patchtool keeps only the last payload of an entry named twice, so it makes the patches whose
// entries are all different; the others (the small records) are laid out here.
bool PatchtoolCanMake(const Case& c) {
    // One flag for each number from the index entries through the loose files. A number beyond
    // them, or one already flagged, sends the case to WritePatch: entries 5, 9, 5 fail at the
    // third payload.
    std::vector<bool> named(ARCHIVE_SHORT_ENTRY_COUNT + LOOSE_RESOURCE_COUNT, false);
    for (const Payload& payload : c.payloads) {
        if (payload.entryNumber >= named.size() || named[payload.entryNumber]) {
            return false;
        }
        named[payload.entryNumber] = true;
    }
    return !c.payloads.empty();
}

// The patch as its author makes it: the payloads as files and a list of them, given to patchtool
// build, with its checksum block or without. Gives where each payload starts, from the patch's own
// record table.
std::vector<std::uint32_t> BuildWithPatchtool(const Case& c, const fs::path& patchtool,
                                              const fs::path& patcher, const fs::path& output,
                                              bool checksums) {
    const fs::path folder = output.parent_path() / (output.filename().string() + "-payloads");
    std::error_code error;
    fs::create_directories(folder, error);
    std::string list;
    for (std::size_t i = 0; i < c.payloads.size(); ++i) {
        const std::string name = "payload" + std::to_string(i);
        CFd out(folder / name, O_WRONLY | O_CREAT | O_TRUNC);
        // The same seeds as in WritePatch, so a payload has the same bytes whichever way the patch
        // is made.
        WriteStream(out.Get(), 5000 + i, c.payloads[i].size);
        list += std::to_string(c.payloads[i].entryNumber) + " " + name + "\n";
    }
    {
        CFd out(folder / "list.txt", O_WRONLY | O_CREAT | O_TRUNC);
        WriteAll(out.Get(), list.data(), list.size());
    }
    std::vector<std::string> command = {
        patchtool.string(), "build",          "-o",     output.string(),
        "--patcher",        patcher.string(), "--list", (folder / "list.txt").string(),
        "--force"};
    if (!checksums) {
        command.push_back("--no-checksums");
    }
    Run(command, output.parent_path(), folder / "patchtool.out");
    fs::remove_all(folder, error);

    CNativeFileSystem fileSystem;
    // The patch is read back through the container reader because the offsets are known only from
    // its record table.
    const std::unique_ptr<CAbstractFile> file =
        FileOrNull(fileSystem.OpenFile(output.wstring().c_str(), FILE_MODE_READ));
    PatchContainer container;
    if (!file || ReadContainer(*file, container) != ContainerStatus::Ready ||
        container.RecordCount() != c.payloads.size()) {
        Die("patchtool made %s, which does not hold the case's payloads", output.c_str());
    }
    std::vector<std::uint32_t> offsets;
    for (std::size_t i = 0; i < c.payloads.size(); ++i) {
        const PatchRecord& record = container.records[i];
        // MakePlan pairs offsets[i] with payloads[i], so records in another order would give the
        // plan wrong sources.
        if (record.entryIndex != c.payloads[i].entryNumber || record.dataSize != c.payloads[i].size) {
            Die("patchtool made %s with its records in another order", output.c_str());
        }
        offsets.push_back(record.dataOffset);
    }
    return offsets;
}

// The checksum block of the payloads `records` name in `output`, summed as the patcher sums them.
std::vector<std::uint8_t> ChecksummedTail(const fs::path& output, std::vector<PatchRecord> records,
                                          std::uint32_t tablePosition) {
    // Sums the payloads by reading them back from `output`, so they must already be written there.
    // `records` is a copy, which lets the marks below leave the writer's own records alone.
    CNativeFileSystem fileSystem;
    const std::unique_ptr<CAbstractFile> file =
        FileOrNull(fileSystem.OpenFile(output.wstring().c_str(), FILE_MODE_READ));
    CPayloadSummer summer;
    std::vector<std::uint64_t> checksums(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].reserved = CHECKSUM_RECORD_MARK;
        // A file that did not open becomes a failed size, so the one check below covers opening,
        // sizing and summing.
        const ErrorOr<std::int64_t> size =
            file ? file->GetSize64() : ErrorOr<std::int64_t>(std::error_code());
        if (!size || !summer.Sum(*file, *size, records[i], checksums[i])) {
            Die("cannot sum payload %zu of %s", i, output.c_str());
        }
    }
    PatchTrailer trailer = MakeTrailer(tablePosition, static_cast<std::uint32_t>(records.size()));
    // Holds the position just past the record table. It is set before the block is made, since
    // ChecksumBlockBytes is given the trailer as well as the marked records.
    trailer.reserved = static_cast<std::uint32_t>(tablePosition + records.size() * sizeof(PatchRecord));
    return ContainerTail(records, trailer, tablePosition, 1, ChecksumBlockBytes(records, trailer, checksums));
}

// The patcher followed by the payloads and the container, with its checksum block or without;
// gives where each payload starts.
std::vector<std::uint32_t> WritePatch(const Case& c, const fs::path& patcher, const fs::path& output,
                                      bool checksums) {
    std::vector<std::uint32_t> offsets;
    CFd in(patcher, O_RDONLY);
    CFd out(output, O_WRONLY | O_CREAT | O_TRUNC, 0755);
    std::vector<unsigned char> piece(kMiB);
    std::uint64_t position = 0;
    for (;;) {
        const std::size_t moved = ReadUpTo(in.Get(), piece.data(), piece.size(), position);
        if (moved == 0) {
            break;
        }
        WriteAll(out.Get(), piece.data(), moved);
        position += moved;
    }
    // The payloads lie before the table, so to the writer they are part of the file it extends.
    for (std::size_t i = 0; i < c.payloads.size(); ++i) {
        // `position` is the length written so far: after a patcher of 1000 bytes, payloads of 10
        // and 20 bytes start at 1000 and 1010, and the writer below begins at 1030.
        offsets.push_back(static_cast<std::uint32_t>(position));
        WriteStream(out.Get(), 5000 + i, c.payloads[i].size);
        position += c.payloads[i].size;
    }
    CContainerWriter writer(position);
    for (std::size_t i = 0; i < c.payloads.size(); ++i) {
        writer.AddRecord(PatchRecord{c.payloads[i].entryNumber, 0, offsets[i], c.payloads[i].size});
    }
    const std::vector<std::uint8_t> tail =
        checksums ? ChecksummedTail(output, writer.Records(), writer.TablePosition()) : writer.Finish();
    WriteAll(out.Get(), tail.data(), tail.size());
    return offsets;
}

// Works out the writes of the run with the archive's own numbering and placement rules.
void MakePlan(const Case& c, std::vector<ArchiveEntry> entries, const std::vector<std::uint32_t>& offsets,
              Built& built) {
    // `end` follows the data file's end through the run, and `entries` is a private copy that
    // changes with it. A second payload for the same entry is thus placed by the record the first
    // one left.
    std::uint64_t end = built.dataSize;
    for (std::size_t i = 0; i < c.payloads.size(); ++i) {
        const Payload& payload = c.payloads[i];
        built.largestPayload = std::max(built.largestPayload, payload.size);
        built.expectedOutput += "Processing patch " + std::to_string(payload.entryNumber) + "\nDone\n";
        const EntryTarget target = ResolveEntryNumber(entries.size(), payload.entryNumber);
        FloorOp op{};
        op.length = payload.size;
        op.source = offsets[i];
        if (target.kind == EntryTargetKind::LooseFile) {
            op.step = FloorStep::LooseFile;
            op.target = target.number;
            // A loose file is overwritten where it lies, so it counts as in place; it has no index
            // record to plan.
            built.largestInPlace = std::max(built.largestInPlace, payload.size);
            built.plan.push_back(op);
            built.looseTouched.push_back(target.number);
            continue;
        }
        if (target.kind != EntryTargetKind::IndexEntry) {
            Die("case %s refers to a refused entry", c.name.c_str());
        }
        ArchiveEntry& entry = entries[target.number];
        const EntryPlacement placement = PlaceEntry(entry, payload.size);
        const std::uint64_t endBefore = end;
        op.step = FloorStep::Payload;
        op.target = placement.Position(endBefore);
        op.fill = placement.fill;
        if (placement.inPlace) {
            built.largestInPlace = std::max(built.largestInPlace, payload.size);
        }
        built.plan.push_back(op);
        // Only bytes within the original length need restoring, as Reset cuts off the rest. With a
        // data size of 1000, a write from 960 to 1024 is noted as 40 bytes at 960.
        if (op.target < built.dataSize) {
            built.overwritten.emplace_back(
                op.target,
                std::min<std::uint64_t>(placement.WriteEnd(endBefore), built.dataSize) - op.target);
        }
        // Advanced before the check for a kept record, so the next payload is placed from the
        // right end in both cases.
        end = placement.EndAfter(endBefore);
        if (placement.keepsRecord) {
            continue;
        }
        entry = placement.RecordAfter(endBefore);
        // The record step follows its payload in the plan and carries the new entry's bytes
        // itself; its target is the entry's byte position in the index file.
        FloorOp record{};
        record.step = FloorStep::Record;
        record.target = std::uint64_t{target.number} * sizeof(ArchiveEntry);
        std::memcpy(record.record, &entry, sizeof(entry));
        built.plan.push_back(record);
    }
    built.expectedOutput += "Success!\nPress Any Key...";
}

} // namespace

// Deletes the case's folder and builds it afresh, so nothing from an earlier build under the same
// name remains.
Built BuildCase(const Case& c, const fs::path& root, const fs::path& bin, const fs::path& windowsPatcher) {
    Built built;
    std::string folder = c.name;
    std::replace(folder.begin(), folder.end(), ' ', '-');
    built.directory = root / folder;
    built.pristine = built.directory / "pristine";
    std::error_code error;
    fs::remove_all(built.directory, error);
    fs::create_directories(built.directory, error);

    std::vector<ArchiveEntry> entries;
    WriteArchive(c, built.pristine, built, entries);
    built.patch = built.directory / "patch";
    const bool patchtool = PatchtoolCanMake(c);
    const auto makePatch = [&](const fs::path& patcher, const fs::path& output, bool checksums) {
        return patchtool ? BuildWithPatchtool(c, bin / "patchtool", patcher, output, checksums)
                         : WritePatch(c, patcher, output, checksums);
    };
    // The plan's sources are offsets in this patch. The patches made further down have their
    // returned offsets dropped.
    MakePlan(c, entries, makePatch(bin / "patcher", built.patch, false), built);
    // The block lies after the table, so the payloads are where they are in the plain patch.
    built.checksummedPatch = built.directory / "patch-checksummed";
    makePatch(bin / "patcher", built.checksummedPatch, true);
    built.planFile = built.directory / "plan";
    {
        CFd out(built.planFile, O_WRONLY | O_CREAT | O_TRUNC);
        // The steps go out as raw FloorOp memory, so whatever reads the plan must use the same
        // struct layout.
        WriteAll(out.Get(), built.plan.data(), built.plan.size() * sizeof(FloorOp));
    }
    // Copied now because the plan is emptied below.
    built.firstStep = built.plan.empty() ? FloorOp{} : built.plan.front();
    built.expectedFile = built.directory / "expected.out";
    {
        CFd out(built.expectedFile, O_WRONLY | O_CREAT | O_TRUNC);
        WriteAll(out.Get(), built.expectedOutput.data(), built.expectedOutput.size());
    }
    // A child's peak memory counts this process's memory at the fork, so the bulky parts go first.
    std::vector<FloorOp>().swap(built.plan);
    // Swapping with a temporary releases the storage, which clear() would keep; malloc_trim then
    // hands free heap memory back to the system.
    std::string().swap(built.expectedOutput);
    malloc_trim(0);
    if (c.withWine && !windowsPatcher.empty()) {
        built.windowsPatch = built.directory / "patch.exe";
        makePatch(windowsPatcher, built.windowsPatch, false);
    }
    return built;
}

// Brings a used work folder back to the pristine state. The folder must come from MakeWorkFolder,
// since the data file is opened without being created.
void Reset(const Built& built, const fs::path& work) {
    CopyWhole(built.pristine / "DATA0.RKV", work / "DATA0.RKV");
    {
        CFd data(work / "DATA1.RKV", O_WRONLY);
        if (ftruncate(data.Get(), static_cast<off_t>(built.dataSize)) != 0) {
            Die("ftruncate");
        }
    }
    // Ranges may repeat or overlap when payloads hit the same entry; that does no harm, because
    // each is copied from the pristine file.
    for (const auto& [at, length] : built.overwritten) {
        CopyRange(built.pristine / "DATA1.RKV", work / "DATA1.RKV", at, length, false);
    }
    for (const std::uint32_t resource : built.looseTouched) {
        CopyWhole(built.pristine / "res" / LooseName(resource), work / "res" / LooseName(resource));
    }
    Sync(work);
}

// Undoes only the data file's growth. The index, the bytes overwritten in place and the loose
// files keep what the last run wrote, so a caller that needs those pristine must use Reset.
void Shrink(const Built& built, const fs::path& work) {
    if (truncate((work / "DATA1.RKV").c_str(), static_cast<off_t>(built.dataSize)) != 0) {
        Die("truncate %s", work.c_str());
    }
}

void MakeWorkFolder(const Built& built, const fs::path& work) {
    std::error_code error;
    // Without an overwrite option the copy fails on a file that already exists, so a work folder
    // that still holds an archive ends in Die.
    fs::copy(built.pristine, work, fs::copy_options::recursive, error);
    if (error) {
        Die("cannot copy the archive to %s: %s", work.c_str(), error.message().c_str());
    }
}

// Compares the index, the data file and the loose files the case's payloads name; other loose
// files are not looked at.
void ExpectSameArchive(const Built& built, const fs::path& a, const fs::path& b, const char* what) {
    std::vector<fs::path> files = {"DATA0.RKV", "DATA1.RKV"};
    for (const std::uint32_t resource : built.looseTouched) {
        files.push_back(fs::path("res") / LooseName(resource));
    }
    for (const fs::path& file : files) {
        if (!SameFile(a / file, b / file)) {
            Die("%s: %s differs from the patcher's", what, file.c_str());
        }
    }
}

} // namespace bench
