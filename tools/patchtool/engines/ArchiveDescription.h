#pragma once

#include "archive/ArchiveEntry.h"
#include "archive/DataArchive.h"
#include "tools/patchtool/commandline/ToolResult.h"
#include "tools/patchtool/engines/ArchiveFacts.h"
#include "tools/patchtool/engines/Pieces.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The facts about an archive set that `describe` prints, read through the archive code only.

struct EntryDescription {
    std::uint32_t index;                      // position in the index
    std::optional<std::uint32_t> entryNumber; // the patch entry number that reaches it, if any
    ArchiveEntry record;
    bool inDataFile;     // the data file holds all the bytes the record points at
    std::uint32_t crc32; // of those bytes as stored, when inDataFile
};

struct LooseFileDescription {
    std::uint32_t resourceNumber;
    std::uint32_t entryNumber;
    std::int64_t fileSize;
    bool headerRead;           // the file holds a whole header
    bool wellFormed;           // the header is the one written for its payload, and the payload is there
    std::uint32_t payloadSize; // as the header says, when headerRead
    std::uint32_t chunkCount;  // as the header says, when headerRead
    std::uint32_t crc32;       // of the payload, when wellFormed

    // The header is the one written for its payload, but the file ends before the payload does (a
    // write that stopped part-way).
    bool cutShort;

    PathKind kind{}; // a directory or the like has the name; or a link leads outside
};

struct ArchiveDescription {
    // Opened, or the check that failed; `refusal` then says why.
    ArchiveOpenStatus status = ArchiveOpenStatus::NotOpened;
    std::optional<ToolError> refusal;
    PathKind indexKind{};
    PathKind dataKind{};
    std::optional<std::int64_t> indexSize;
    std::optional<std::int64_t> dataSize;
    std::size_t entryCount = 0;                   // 1207 or 1366, once the index passed its checks
    std::vector<EntryDescription> entries;        // the non-empty ones, when opened
    std::vector<LooseFileDescription> looseFiles; // those present in the resource folder
    // Bytes of the data file that lie outside every non-empty entry's slot (its size raised to a
    // multiple of 32), slots cut at the end of the file; when opened.
    std::uint64_t deadSpace = 0;
};

// Describes the archive set in `directory`. A folder without an index comes back with status
// IndexNotOpened and nothing else; a read that fails midway fails the description. `progress`
// follows the reading of the entries.
Expected<ArchiveDescription> DescribeArchive(CFileSystem& fileSystem, const std::wstring& directory,
                                             const ReadProgress& progress = {});

// The length of the data file that no slot of `entries` covers.
std::uint64_t DeadSpace(const std::vector<ArchiveEntry>& entries, std::uint64_t dataSize);
