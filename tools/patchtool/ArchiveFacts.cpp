/*
 * Answers questions about an archive's files and puts a failed opening into words. The size query
 * opens the file afresh on each call, and the wording for an index of the wrong size relies on it.
 * The record check works on numbers alone and touches no file.
 */
#include "ArchiveFacts.h"

#include "NativeFileSystem.h"
#include "archive/ArchiveEntry.h"
#include "archive/ArchiveNames.h"
#include "archive/ArchivePath.h"

std::optional<std::int64_t> ArchiveFileSize(const std::wstring& directory, const wchar_t* name) {
    CNativeFileSystem fileSystem;
    const std::wstring path = JoinPath(directory.c_str(), name);
    const std::unique_ptr<CAbstractFile> file = fileSystem.OpenFile(path.c_str(), FILE_MODE_READ);
    if (!file) {
        return std::nullopt;
    }
    return file->GetSize64();
}

bool RecordInsideDataFile(const ArchiveEntry& entry, std::uint64_t dataSize) {
    // An empty record passes at any offset. Comparing the offset first keeps the subtraction from
    // wrapping, as adding offset and size could. With 1000 bytes of data, offset 900 takes size
    // 100 but not 101.
    return entry.size == 0 || (entry.offset <= dataSize && entry.size <= dataSize - entry.offset);
}

std::string ArchiveOpenReason(const std::wstring& directory, ArchiveOpenStatus status) {
    switch (status) {
    case ArchiveOpenStatus::NotOpened:
    case ArchiveOpenStatus::Opened:
        break;
    case ArchiveOpenStatus::IndexNotOpened:
        return "there is no DATA0.RKV that can be opened";
    case ArchiveOpenStatus::IndexWrongSize: {
        const std::optional<std::int64_t> size = ArchiveFileSize(directory, ARCHIVE_INDEX_FILE_NAME);
        // The size is read again here, so if the file no longer opens, the message gives the name
        // without a length.
        return (size ? "DATA0.RKV is " + std::to_string(*size) + " bytes long" : std::string("DATA0.RKV")) +
               "; an index is " + std::to_string(ARCHIVE_SHORT_ENTRY_COUNT * sizeof(ArchiveEntry)) +
               " bytes (" + std::to_string(ARCHIVE_SHORT_ENTRY_COUNT) + " entries) or " +
               std::to_string(ARCHIVE_LONG_ENTRY_COUNT * sizeof(ArchiveEntry)) + " bytes (" +
               std::to_string(ARCHIVE_LONG_ENTRY_COUNT) + " entries)";
    }
    case ArchiveOpenStatus::IndexUnreadable:
        return "DATA0.RKV cannot be read in full";
    case ArchiveOpenStatus::Held:
        return "another patch run holds the archive";
    case ArchiveOpenStatus::DataNotOpened:
        return "there is no DATA1.RKV that can be opened";
    }
    return "the archive was not opened";
}
