#include "DataArchive.h"

#include "EntryPlacement.h"
#include "LooseResourceFile.h"

#include <limits>
#include <utility>

namespace {

bool IsValidIndexSize(std::int64_t size) {
    return size == std::int64_t{ARCHIVE_SHORT_ENTRY_COUNT} * sizeof(ArchiveEntry) ||
           size == std::int64_t{ARCHIVE_LONG_ENTRY_COUNT} * sizeof(ArchiveEntry);
}

} // namespace

CDataArchive::CDataArchive(CFileSystem& setFileSystem, std::wstring setDirectory, ArchiveAccess setAccess)
    : fileSystem(setFileSystem), directory(std::move(setDirectory)), access(setAccess) {}

ArchiveOpenStatus StatusOf(const ArchiveOpenResult& opened) {
    return opened ? ArchiveOpenStatus::Opened : opened.Error().status;
}

ArchiveOpenResult CDataArchive::Open() {
    const std::uint32_t mode = access == ArchiveAccess::ReadWrite ? FILE_MODE_READWRITE : FILE_MODE_READ;

    ErrorOr<std::unique_ptr<CAbstractFile>> index =
        OpenSetFile(fileSystem, directory, ARCHIVE_INDEX_FILE_NAME, mode, indexPath);
    if (!index) {
        return ArchiveOpenFailure{ArchiveOpenStatus::IndexNotOpened, index.Error()};
    }
    indexFile = std::move(*index);
    // One run at a time: two runs on one set would append at the same end of the data file and
    // overwrite each other's payloads. The lock is the index file's, taken before anything is read
    // from it and held until the archive is destroyed. A tool that only reads shares its lock with
    // other readers, so no run starts while it reads, and it reads no set that a run holds.
    const ErrorOr<void> locked =
        access == ArchiveAccess::ReadWrite ? indexFile->TryLock() : indexFile->TryLockShared();
    if (!locked) {
        return ArchiveOpenFailure{ArchiveOpenStatus::Held, locked.Error()};
    }
    // Judged on the full 64-bit size: a huge file must not pass on its low half. A size that cannot
    // be told is a failed read, not an index of the wrong size.
    const ErrorOr<std::int64_t> toldSize = indexFile->GetSize64();
    if (!toldSize) {
        return ArchiveOpenFailure{ArchiveOpenStatus::IndexUnreadable, toldSize.Error()};
    }
    const std::int64_t indexSize = *toldSize;
    if (!IsValidIndexSize(indexSize)) {
        return ArchiveOpenFailure{ArchiveOpenStatus::IndexWrongSize, {}};
    }
    const auto indexBytes = static_cast<std::uint32_t>(indexSize);
    entries.resize(indexBytes / sizeof(ArchiveEntry));
    // A newly opened file is at its start.
    const ErrorOr<std::uint32_t> read = indexFile->Read(entries.data(), indexBytes);
    if (!read || *read != indexBytes) {
        // A part-filled table must not look like an index.
        entries.clear();
        return ArchiveOpenFailure{ArchiveOpenStatus::IndexUnreadable, ReasonOf(read)};
    }
    // An empty entry counts as plain, whatever the file says of its packing.
    for (ArchiveEntry& entry : entries) {
        if (entry.size == 0 && entry.storedSize == 0) {
            entry.packing = 0;
        }
    }

    ErrorOr<std::unique_ptr<CAbstractFile>> data =
        OpenSetFile(fileSystem, directory, ARCHIVE_DATA_FILE_NAME, mode, dataPath);
    if (!data) {
        return ArchiveOpenFailure{ArchiveOpenStatus::DataNotOpened, data.Error()};
    }
    dataFile = std::move(*data);
    resourceDirectory = FindSetName(fileSystem, directory, ARCHIVE_RESOURCE_DIRECTORY_NAME).path;
    return {};
}

std::int64_t CDataArchive::GetDataSize() const {
    if (!dataFile) {
        return 0;
    }
    const ErrorOr<std::int64_t> size = dataFile->GetSize64();
    return size ? *size : 0;
}

ErrorOr<void> CDataArchive::ReadData(std::uint64_t position, void* buffer, std::uint32_t size) const {
    if (!dataFile || position > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::error_code();
    }
    if (size == 0) {
        return {};
    }
    return ReadInFullAt(*dataFile, static_cast<std::int64_t>(position), buffer, size);
}

namespace {

// A payload that could not be read: the source gives no reason of its own.
ReplaceFailure PayloadUnreadable() {
    return {ReplaceFailureKind::PayloadUnreadable, {}};
}

// A target refused before any call to the system.
ReplaceFailure Refused() {
    return {ReplaceFailureKind::Failed, {}};
}

// A write or positioning that failed, with the reason of the call that failed.
ReplaceFailure FailedCall(const std::error_code& reason) {
    return {ReplaceFailureKind::Failed, reason};
}

} // namespace

ReplaceResult CDataArchive::ReplaceEntry(std::uint32_t entryNumber, const void* payload,
                                         std::uint32_t payloadSize, std::uint32_t zeroSlack) {
    CPayloadInMemory inMemory(payload, payloadSize, zeroSlack);
    return ReplaceEntry(entryNumber, inMemory);
}

ReplaceResult CDataArchive::ReplaceEntry(std::uint32_t entryNumber, CReplacementPayload& payload) {
    const EntryTarget target = ResolveEntryNumber(entries.size(), entryNumber);
    if (!dataFile || access != ArchiveAccess::ReadWrite || target.kind == EntryTargetKind::Refused) {
        if (!ReadEveryByte(payload)) {
            return PayloadUnreadable();
        }
        return Refused();
    }
    if (target.kind == EntryTargetKind::LooseFile) {
        const PayloadBytes whole = payload.Whole();
        if (whole.bytes == nullptr) {
            return PayloadUnreadable();
        }
        if (const ErrorOr<void> written = WriteLooseFile(fileSystem, resourceDirectory, target.number,
                                                         whole.bytes, payload.Size(), whole.zeroSlack);
            !written) {
            return ReplaceFailure{ReplaceFailureKind::Failed, written.Error()};
        }
        return {};
    }
    const EntryPlacement placement = PlaceEntry(entries[target.number], payload.Size());
    return placement.inPlace ? ReplaceInPlace(target.number, placement, payload)
                             : ReplaceAtEnd(target.number, placement, payload);
}

// Positions the data file at its end and tells where that is: the size is asked for once, and an
// end of 0 needs no move. Once found, the end is kept, and later payloads only move there.
ErrorOr<std::uint64_t> CDataArchive::SeekDataEnd() {
    if (dataEndKnown) {
        if (const ErrorOr<void> moved = dataFile->Seek64(static_cast<std::int64_t>(dataEnd)); !moved) {
            return moved.Error();
        }
        return dataEnd;
    }
    const ErrorOr<std::int64_t> size = dataFile->GetSize64();
    if (!size) {
        return size.Error();
    }
    if (*size != 0) {
        if (const ErrorOr<void> moved = dataFile->Seek64(*size); !moved) {
            return moved.Error();
        }
    }
    dataEnd = static_cast<std::uint64_t>(*size);
    dataEndKnown = true;
    return dataEnd;
}

// Writes at the data file's position, which is `position`, and moves both past what was written.
// A write that falls short leaves its bytes in the file: the kept end is forgotten then, so the
// next payload at the end asks the file where its end now is and goes after them.
ErrorOr<void> CDataArchive::WriteData(const void* bytes, std::uint32_t size, std::uint64_t& position) {
    if (ErrorOr<void> written = dataFile->Write(bytes, size); !written) {
        dataEndKnown = false;
        return written;
    }
    position += size;
    if (dataEndKnown && position > dataEnd) {
        dataEnd = position;
    }
    return {};
}

// The in-memory record changes only once payload and fill are fully written; then the entry's one
// index record follows.
ErrorOr<void> CDataArchive::WriteRecord(std::size_t index, const ArchiveEntry& record) {
    ArchiveEntry& entry = entries[index];
    entry = record;
    if (ErrorOr<void> moved = indexFile->Seek64(static_cast<std::int64_t>(index * sizeof(ArchiveEntry)));
        !moved) {
        return moved;
    }
    return indexFile->Write(&entry, sizeof(entry));
}

namespace {

// The part of the fill that goes out with the last bytes of the payload: all of it when it fits in
// their zero slack and one transfer (at most 4 GiB - 1 bytes) can carry both, else none.
std::uint32_t FillWith(const PayloadBytes& last, std::uint32_t lastSize, std::uint32_t fill) {
    return fill <= last.zeroSlack && fill <= UINT32_MAX - lastSize ? fill : 0;
}

constexpr unsigned char ZEROS[ARCHIVE_SLOT_ALIGNMENT] = {};

} // namespace

// The fill that did not go out with the payload, then the entry's record.
ReplaceResult CDataArchive::FillAndRecord(std::size_t index, std::uint32_t fill, std::uint64_t& position,
                                          const ArchiveEntry& record) {
    if (const ErrorOr<void> written = WriteData(ZEROS, fill, position); !written) {
        return FailedCall(written.Error());
    }
    if (const ErrorOr<void> written = WriteRecord(index, record); !written) {
        return FailedCall(written.Error());
    }
    return {};
}

// The payload is held whole before the positioning, so a read that fails touches nothing. Then
// payload, fill and record, as at the end. A positioning that fails stops the replacement before
// anything is written.
ReplaceResult CDataArchive::ReplaceInPlace(std::size_t index, const EntryPlacement& placement,
                                           CReplacementPayload& payload) {
    const PayloadBytes whole = payload.Whole();
    if (whole.bytes == nullptr) {
        return PayloadUnreadable();
    }
    // In place, the position is the entry's own and the data file's end plays no part.
    const std::uint64_t start = placement.Position(dataEnd);
    if (!placement.Reachable(dataEnd)) {
        return Refused();
    }
    if (const ErrorOr<void> moved = dataFile->Seek64(static_cast<std::int64_t>(start)); !moved) {
        return FailedCall(moved.Error());
    }
    const std::uint32_t size = payload.Size();
    const std::uint32_t fillWith = FillWith(whole, size, placement.fill);
    std::uint64_t position = start;
    if (const ErrorOr<void> written = WriteData(whole.bytes, size + fillWith, position); !written) {
        return FailedCall(written.Error());
    }
    if (placement.keepsRecord) {
        return {};
    }
    return FillAndRecord(index, placement.fill - fillWith, position, placement.RecordAfter(start));
}

// The payload goes to the end piece by piece, the fill with the last piece where its slack holds
// it, and the record last: a piece that cannot be read, or a write that falls short, leaves the
// record, and so the entry, as it was. The first piece is read before the data file is touched.
ReplaceResult CDataArchive::ReplaceAtEnd(std::size_t index, const EntryPlacement& placement,
                                         CReplacementPayload& payload) {
    const std::uint32_t total = payload.Size();
    const std::uint32_t limit = payload.PieceLimit();
    std::uint32_t size = total < limit ? total : limit;
    PayloadBytes piece = payload.Piece(0, size);
    if (piece.bytes == nullptr) {
        return PayloadUnreadable();
    }
    const ErrorOr<std::uint64_t> foundEnd = SeekDataEnd();
    if (!foundEnd) {
        return FailedCall(foundEnd.Error());
    }
    const std::uint64_t end = *foundEnd;
    const std::uint64_t start = placement.Position(end);
    std::uint64_t position = start;
    std::uint32_t done = 0;
    std::uint32_t fillWith = 0;
    for (;;) {
        const bool last = done + size == total;
        fillWith = last ? FillWith(piece, size, placement.fill) : 0;
        if (const ErrorOr<void> written = WriteData(piece.bytes, size + fillWith, position); !written) {
            return FailedCall(written.Error());
        }
        done += size;
        if (last) {
            break;
        }
        size = total - done < limit ? total - done : limit;
        piece = payload.Piece(done, size);
        if (piece.bytes == nullptr) {
            return PayloadUnreadable();
        }
    }
    return FillAndRecord(index, placement.fill - fillWith, position, placement.RecordAfter(end));
}
