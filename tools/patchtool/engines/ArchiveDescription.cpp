#include "tools/patchtool/engines/ArchiveDescription.h"

#include "archive/EntryNumbering.h"
#include "archive/EntryPlacement.h"
#include "archive/LooseResourceFile.h"
#include "filesystem/SystemError.h"
#include "tools/patchtool/engines/ArchiveFacts.h"
#include "tools/patchtool/engines/Crc32.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

namespace {

// Entries are read in pieces of this size, so memory stays bounded whatever their length.
constexpr std::uint32_t kReadPiece = 0x100000;

bool EntryCrc(const CDataArchive& archive, const ArchiveEntry& entry, unsigned char* buffer,
              std::uint32_t& crc) {
    crc = 0;
    for (std::uint64_t done = 0; done < entry.size;) {
        const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(kReadPiece, entry.size - done));
        if (!archive.ReadData(entry.offset + done, buffer, piece)) {
            return false;
        }
        crc = Crc32(buffer, piece, crc);
        done += piece;
    }
    return true;
}

void DescribeLooseFiles(const std::wstring& directory, ArchiveDescription& description) {
    const std::wstring resources = JoinPath(directory.c_str(), ARCHIVE_RESOURCE_DIRECTORY_NAME);
    for (std::uint32_t r = 0; r < LOOSE_RESOURCE_COUNT; ++r) {
        const std::wstring name = LooseFileName(r);
        const std::optional<std::int64_t> size = ArchiveFileSize(resources, name.c_str());
        if (!size) {
            continue;
        }
        LooseFileContents contents;
        LooseFileDescription loose{r, EntryNumberOfLooseFile(r), *size, false, false, 0, 0, 0};
        loose.headerRead = ReadLooseFile(resources, r, contents);
        if (loose.headerRead) {
            loose.wellFormed = contents.wellFormed;
            loose.payloadSize = contents.header.totalSize;
            loose.chunkCount = contents.header.chunkCount;
            if (contents.wellFormed) {
                loose.crc32 = Crc32(contents.payload.get(), contents.header.totalSize);
            }
        }
        description.looseFiles.push_back(loose);
    }
}

} // namespace

std::uint64_t DeadSpace(const std::vector<ArchiveEntry>& entries, std::uint64_t dataSize) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> slots;
    for (const ArchiveEntry& entry : entries) {
        if (entry.size == 0 || entry.offset >= dataSize) {
            continue;
        }
        // A size near 2^64 would wrap when raised to its slot; it reaches the end of the file anyway.
        const std::uint64_t room = dataSize - entry.offset;
        const std::uint64_t length = entry.size >= room ? room : std::min(SlotLength(entry.size), room);
        slots.emplace_back(entry.offset, entry.offset + length);
    }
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
    return dataSize - covered;
}

ArchiveDescription DescribeArchive(const std::wstring& directory) {
    ArchiveDescription description;
    CDataArchive archive(directory, ArchiveAccess::ReadOnly);
    ClearLastSystemError();
    if (!archive.Open()) {
        description.refusal = ArchiveOpenReason(directory, archive.GetOpenStatus());
    }
    description.status = archive.GetOpenStatus();
    if (description.status == ArchiveOpenStatus::IndexNotOpened) {
        return description;
    }
    description.indexSize = ArchiveFileSize(directory, ARCHIVE_INDEX_FILE_NAME);
    description.entryCount = archive.GetEntries().size(); // loaded once the index passed its checks
    if (description.status != ArchiveOpenStatus::Opened) {
        description.dataSize = ArchiveFileSize(directory, ARCHIVE_DATA_FILE_NAME);
        DescribeLooseFiles(directory, description);
        return description;
    }

    const std::int64_t dataSize = archive.GetDataSize();
    description.dataSize = dataSize;
    const std::vector<ArchiveEntry>& entries = archive.GetEntries();
    description.deadSpace =
        DeadSpace(entries, static_cast<std::uint64_t>(std::max<std::int64_t>(dataSize, 0)));

    const std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kReadPiece]);
    if (!buffer) {
        description.error = "out of memory";
        return description;
    }
    const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(dataSize, 0));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ArchiveEntry& entry = entries[i];
        if (entry.size == 0) {
            continue;
        }
        EntryDescription item{static_cast<std::uint32_t>(i), EntryNumberOfIndexEntry(entries.size(), i),
                              entry, RecordInsideDataFile(entry, size), 0};
        if (item.inDataFile && !EntryCrc(archive, entry, buffer.get(), item.crc32)) {
            description.error = "cannot read entry " + std::to_string(i) + " from DATA1.RKV";
            return description;
        }
        description.entries.push_back(item);
    }
    DescribeLooseFiles(directory, description);
    return description;
}
