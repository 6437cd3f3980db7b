/*
 * Gathers the facts about an archive folder: the state of its index and data file, a checksum for
 * each entry that can be read, the bytes no entry uses, and the loose files beside it. An archive
 * that does not open is still described as far as it can be, with the refusal kept inside the
 * description; the call itself fails only when an entry that lies inside the data file cannot be
 * read. Everything is opened for reading only.
 */
#include "tools/patchtool/engines/ArchiveDescription.h"

#include "archive/EntryNumbering.h"
#include "archive/EntryPlacement.h"
#include "archive/LooseResourceFile.h"
#include "tools/patchtool/commandline/ToolResult.h"
#include "tools/patchtool/engines/ArchiveFacts.h"
#include "tools/patchtool/engines/Crc32.h"
#include "tools/patchtool/engines/Pieces.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace {

// Entries are read a piece at a time, so memory stays bounded whatever their length.
bool EntryCrc(const CDataArchive& archive, const ArchiveEntry& entry, std::uint32_t& crc,
              const std::function<void(std::uint32_t)>& advance) {
    // The checksum is chained: each piece continues from the value of the one before. After a
    // failed read crc holds only the part done so far, so use it only when the result is true.
    crc = 0;
    return InPieces(
        entry.size,
        [&](std::uint64_t done, unsigned char* piece, std::uint32_t size) {
            return archive.ReadData(entry.offset + done, piece, size);
        },
        [&](const unsigned char* piece, std::uint32_t size) {
            crc = Crc32(piece, size, crc);
            advance(size);
            return true;
        });
}

void DescribeLooseFiles(CFileSystem& fileSystem, const std::wstring& directory,
                        ArchiveDescription& description) {
    const std::wstring resources = FindSetName(fileSystem, directory, ARCHIVE_RESOURCE_DIRECTORY_NAME).path;
    const CSetFolder folder(fileSystem, resources);
    for (std::uint32_t r = 0; r < LOOSE_RESOURCE_COUNT; ++r) {
        const std::wstring path = FindLooseFile(folder, r).path;
        const PathKind kind = KindOfPath(fileSystem, path, directory);
        const std::optional<std::int64_t> size = ArchiveFileSize(fileSystem, path);
        // Listed with size 0 but never read: opening a named pipe, for one, could wait without end
        // for a writer.
        if (kind.kind == FileKind::Directory || kind.kind == FileKind::Special) {
            description.looseFiles.push_back(
                {r, EntryNumberOfLooseFile(r), 0, false, false, 0, 0, 0, false, kind});
            continue;
        }
        // A loose file that is not there is normal and gets no line in the description.
        if (!size) {
            continue;
        }
        LooseFileContents contents;
        LooseFileDescription loose{r, EntryNumberOfLooseFile(r), *size, false, false, 0, 0, 0, false, kind};
        loose.headerRead = ReadLooseFile(fileSystem, resources, r, contents);
        if (loose.headerRead) {
            loose.wellFormed = contents.wellFormed;
            LooseFileHeader written{};
            // Tells a truncated file from a damaged one. The header must match, byte for byte, the
            // one that would be built for its payload size, and the file must be shorter than that
            // size calls for; only then is the header believed and the rest taken as missing.
            loose.cutShort = !contents.wellFormed &&
                             BuildLooseFileHeader(contents.header.totalSize, written) &&
                             std::memcmp(&written, &contents.header, sizeof(written)) == 0 &&
                             static_cast<std::uint64_t>(*size) < LooseFileLength(contents.header.totalSize);
            loose.payloadSize = contents.header.totalSize;
            loose.chunkCount = contents.header.chunkCount;
            // Without a well-formed file crc32 stays 0, which is not a checksum; look at
            // wellFormed first.
            if (contents.wellFormed) {
                loose.crc32 = Crc32(contents.payload.get(), contents.header.totalSize);
            }
        }
        description.looseFiles.push_back(loose);
    }
}

} // namespace

// Counts the bytes of the data file that lie in no entry's slot, as its size less the union of the
// slots. With slots 0-40, 30-60 and 80-100 in 100 bytes, 40 + 20 + 20 are covered and 20 are dead.
std::uint64_t DeadSpace(const std::vector<ArchiveEntry>& entries, std::uint64_t dataSize) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> slots;
    for (const ArchiveEntry& entry : entries) {
        // Entries past the end are left out, which also keeps the subtraction below from wrapping.
        if (entry.size == 0 || entry.offset >= dataSize) {
            continue;
        }
        // A size near 2^64 would wrap when raised to its slot; it reaches the end of the file anyway.
        const std::uint64_t room = dataSize - entry.offset;
        const std::uint64_t length = entry.size >= room ? room : std::min(SlotLength(entry.size), room);
        slots.emplace_back(entry.offset, entry.offset + length);
    }
    // Sorting by start lets one pass build the union: a slot adds only what lies beyond the end
    // reached so far, and one inside an earlier slot adds nothing.
    std::sort(slots.begin(), slots.end());
    std::uint64_t covered = 0;
    std::uint64_t reached = 0; // the end of the union so far
    for (const auto& [begin, end] : slots) {
        const std::uint64_t from = std::max(begin, reached);
        if (end > from) {
            covered += end - from;
            reached = end;
        }
    }
    // Cannot wrap: every slot was cut at dataSize and no byte is counted twice.
    return dataSize - covered;
}

Expected<ArchiveDescription> DescribeArchive(CFileSystem& fileSystem, const std::wstring& directory,
                                             const ReadProgress& progress) {
    ArchiveDescription description;
    CDataArchive archive(fileSystem, directory, ArchiveAccess::ReadOnly);
    const ArchiveOpenResult opened = archive.Open();
    if (!opened) {
        description.refusal =
            ArchiveOpenError(fileSystem, directory, ArchiveAccess::ReadOnly, opened.Error());
    }
    description.status = StatusOf(opened);
    const std::wstring indexPath = FindSetName(fileSystem, directory, ARCHIVE_INDEX_FILE_NAME).path;
    const std::wstring dataPath = FindSetName(fileSystem, directory, ARCHIVE_DATA_FILE_NAME).path;
    description.indexKind = KindOfPath(fileSystem, indexPath, directory);
    description.dataKind = KindOfPath(fileSystem, dataPath, directory);
    // Without an index there is nothing more to tell, and the loose files are not looked at
    // either.
    if (description.status == ArchiveOpenStatus::IndexNotOpened) {
        return description;
    }
    description.indexSize = ArchiveFileSize(fileSystem, indexPath);
    description.entryCount = archive.GetEntries().size(); // loaded once the index passed its checks
    // The index may have been read although the archive was refused: sizes and loose files are
    // still given, but no entries.
    if (description.status != ArchiveOpenStatus::Opened) {
        description.dataSize = ArchiveFileSize(fileSystem, dataPath);
        DescribeLooseFiles(fileSystem, directory, description);
        return description;
    }

    const std::int64_t dataSize = archive.GetDataSize();
    description.dataSize = dataSize;
    const std::vector<ArchiveEntry>& entries = archive.GetEntries();
    description.deadSpace =
        DeadSpace(entries, static_cast<std::uint64_t>(std::max<std::int64_t>(dataSize, 0)));

    const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(dataSize, 0));
    std::uint64_t total = 0;
    for (const ArchiveEntry& entry : entries) {
        // Must select the same entries as the loop below, so that progress ends at done == total.
        // Entries that share bytes count once each, since each is read.
        total += entry.size != 0 && RecordInsideDataFile(entry, size) ? entry.size : 0;
    }
    std::uint64_t done = 0;
    const auto advance = [&](std::uint32_t piece) {
        done += piece;
        if (progress) {
            progress(done, total);
        }
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ArchiveEntry& entry = entries[i];
        if (entry.size == 0) {
            // Empty entries are not listed, so a position in description.entries is not an index
            // position; the item carries its own.
            continue;
        }
        EntryDescription item{static_cast<std::uint32_t>(i), EntryNumberOfIndexEntry(entries.size(), i),
                              entry, RecordInsideDataFile(entry, size), 0};
        // An entry that reaches outside the data file is listed with a checksum of 0 and not read,
        // so it does not fail the call.
        if (item.inDataFile && !EntryCrc(archive, entry, item.crc32, advance)) {
            return Refusal({}, "cannot read entry " + std::to_string(i) + " from DATA1.RKV");
        }
        description.entries.push_back(item);
    }
    DescribeLooseFiles(fileSystem, directory, description);
    return description;
}
