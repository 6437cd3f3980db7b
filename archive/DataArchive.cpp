#include "DataArchive.h"

#include "EntryPlacement.h"
#include "LooseResourceFile.h"
#include "NativeFileSystem.h"

#include <limits>
#include <utility>

namespace {

bool IsValidIndexSize(std::int64_t size) {
    return size == std::int64_t{ARCHIVE_SHORT_ENTRY_COUNT} * sizeof(ArchiveEntry) ||
           size == std::int64_t{ARCHIVE_LONG_ENTRY_COUNT} * sizeof(ArchiveEntry);
}

} // namespace

CDataArchive::CDataArchive(std::wstring setDirectory, ArchiveAccess setAccess)
    : directory(std::move(setDirectory)), access(setAccess) {}

bool CDataArchive::Open() {
    CNativeFileSystem fileSystem;
    const std::uint32_t mode = access == ArchiveAccess::ReadWrite ? FILE_MODE_READWRITE : FILE_MODE_READ;

    const std::wstring indexPath = JoinPath(directory.c_str(), ARCHIVE_INDEX_FILE_NAME);
    indexFile = fileSystem.OpenFile(indexPath.c_str(), mode);
    if (!indexFile) {
        openStatus = ArchiveOpenStatus::IndexNotOpened;
        return false;
    }
    // One run at a time: two runs on one set would append at the same end of the data file and
    // overwrite each other's payloads. The lock is the index file's, taken before anything is read
    // from it and held until the archive is destroyed. A tool that only reads takes none.
    if (access == ArchiveAccess::ReadWrite && !indexFile->TryLock()) {
        openStatus = ArchiveOpenStatus::Held;
        return false;
    }
    // Judged on the full 64-bit size: a huge file must not pass on its low half.
    const std::int64_t indexSize = indexFile->GetSize64();
    if (!IsValidIndexSize(indexSize)) {
        openStatus = ArchiveOpenStatus::IndexWrongSize;
        return false;
    }
    const auto indexBytes = static_cast<std::uint32_t>(indexSize);
    entries.resize(indexBytes / sizeof(ArchiveEntry));
    // A newly opened file is at its start.
    if (indexFile->Read(entries.data(), indexBytes) != indexBytes) {
        // A part-filled table must not look like an index.
        entries.clear();
        openStatus = ArchiveOpenStatus::IndexUnreadable;
        return false;
    }
    // An empty entry counts as plain, whatever the file says of its packing.
    for (ArchiveEntry& entry : entries) {
        if (entry.size == 0 && entry.storedSize == 0) {
            entry.packing = 0;
        }
    }

    const std::wstring dataPath = JoinPath(directory.c_str(), ARCHIVE_DATA_FILE_NAME);
    dataFile = fileSystem.OpenFile(dataPath.c_str(), mode);
    if (!dataFile) {
        openStatus = ArchiveOpenStatus::DataNotOpened;
        return false;
    }
    resourceDirectory = JoinPath(directory.c_str(), ARCHIVE_RESOURCE_DIRECTORY_NAME);
    openStatus = ArchiveOpenStatus::Opened;
    return true;
}

std::int64_t CDataArchive::GetDataSize() const {
    return dataFile ? dataFile->GetSize64() : 0;
}

bool CDataArchive::ReadData(std::uint64_t position, void* buffer, std::uint32_t size) const {
    if (!dataFile || position > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return false;
    }
    return size == 0 ||
           (dataFile->Seek64(static_cast<std::int64_t>(position)) && dataFile->Read(buffer, size) == size);
}

bool CDataArchive::ReplaceEntry(std::uint32_t entryNumber, const void* payload, std::uint32_t payloadSize,
                                std::uint32_t zeroSlack) {
    if (!dataFile || access != ArchiveAccess::ReadWrite) {
        return false; // not open for a run
    }
    const EntryTarget target = ResolveEntryNumber(entries.size(), entryNumber);
    switch (target.kind) {
    case EntryTargetKind::Refused:
        return false;
    case EntryTargetKind::LooseFile:
        return WriteLooseFile(resourceDirectory, target.number, payload, payloadSize, zeroSlack);
    case EntryTargetKind::IndexEntry:
        break;
    }
    return ReplaceIndexedEntry(target.number, payload, payloadSize, zeroSlack);
}

// Positions the data file at its end and tells where that is. A size other than 0 is an answer,
// and the end is found with that one query. A failed query reads as 0 too, so an end of 0 is
// believed only when moving to the end tells 0 as well and the file has no byte before it: a move
// to one byte before the end is refused, and leaves the position at the end.
bool CDataArchive::SeekDataEnd(std::uint64_t& end) {
    const std::int64_t size = dataFile->GetSize64();
    if (size != 0) {
        if (!dataFile->Seek64(size)) {
            return false;
        }
        end = static_cast<std::uint64_t>(size);
        return true;
    }
    if (!dataFile->SeekFromEnd64(0) || dataFile->Tell64() != 0 || dataFile->SeekFromEnd64(1)) {
        return false;
    }
    end = 0;
    return true;
}

// Writes the payload, then its fill, then the entry's one index record; the in-memory record
// changes only once payload and fill are fully written. A positioning that fails stops the
// replacement before anything is written there. With the fill in the caller's slack, payload and
// fill are one write: a write that falls short leaves the same bytes as two writes would.
bool CDataArchive::ReplaceIndexedEntry(std::size_t index, const void* payload, std::uint32_t payloadSize,
                                       std::uint32_t zeroSlack) {
    ArchiveEntry& entry = entries[index];
    const EntryPlacement placement = PlaceEntry(entry, payloadSize);

    std::uint64_t position = entry.offset;
    if (placement.inPlace) {
        if (position > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
            !dataFile->Seek64(static_cast<std::int64_t>(position))) {
            return false;
        }
    } else if (!SeekDataEnd(position)) {
        return false;
    }

    // One transfer moves at most 4 GiB - 1 bytes: a payload that long keeps its fill apart.
    const bool fillRides = placement.fill <= zeroSlack && placement.fill <= UINT32_MAX - payloadSize;
    const std::uint32_t fillWithPayload = fillRides ? placement.fill : 0;
    const std::uint32_t firstWrite = payloadSize + fillWithPayload;
    if (dataFile->Write(payload, firstWrite) != firstWrite) {
        return false;
    }
    if (placement.keepsRecord) {
        return true;
    }
    static constexpr unsigned char zeros[ARCHIVE_SLOT_ALIGNMENT] = {};
    const std::uint32_t fillLeft = placement.fill - fillWithPayload;
    if (dataFile->Write(zeros, fillLeft) != fillLeft) {
        return false;
    }

    entry = ReplacedRecord(position, payloadSize);
    return indexFile->Seek64(static_cast<std::int64_t>(index * sizeof(ArchiveEntry))) &&
           indexFile->Write(&entry, sizeof(entry)) == sizeof(entry);
}
