#include "tools/patchtool/engines/ArchiveDiff.h"

#include "archive/DataArchive.h"
#include "archive/EntryNumbering.h"
#include "archive/EntryPlacement.h"
#include "archive/LooseResourceFile.h"
#include "filesystem/SystemError.h"
#include "tools/patchtool/commandline/ToolResult.h"
#include "tools/patchtool/engines/ArchiveFacts.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace {

// Large entries are compared in pieces of this size, so memory stays bounded whatever their length.
constexpr std::uint32_t kComparePiece = 0x100000;

struct Buffers {
    std::unique_ptr<unsigned char[]> first{new (std::nothrow) unsigned char[kComparePiece]};
    std::unique_ptr<unsigned char[]> second{new (std::nothrow) unsigned char[kComparePiece]};
    bool Allocated() const { return first && second; }
};

std::string Number(std::uint64_t value) {
    return std::to_string(value);
}

std::string EntryName(std::size_t index) {
    return "entry " + Number(index);
}

// Which of the two sides a read failed on.
enum class ReadFailure { None, Original, Modified };

// Compares `size` bytes of each data file.
ReadFailure SameEntryBytes(const CDataArchive& a, std::uint64_t aOffset, const CDataArchive& b,
                           std::uint64_t bOffset, std::uint64_t size, Buffers& buffers, bool& same,
                           const std::function<void(std::uint64_t)>& step) {
    same = true;
    for (std::uint64_t done = 0; done < size;) {
        const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(kComparePiece, size - done));
        ClearLastSystemError();
        if (!a.ReadData(aOffset + done, buffers.first.get(), piece)) {
            return ReadFailure::Original;
        }
        if (!b.ReadData(bOffset + done, buffers.second.get(), piece)) {
            return ReadFailure::Modified;
        }
        done += piece;
        step(piece);
        if (std::memcmp(buffers.first.get(), buffers.second.get(), piece) != 0) {
            same = false;
            break;
        }
    }
    return ReadFailure::None;
}

// "cannot read <what> from <file>: <the system's reason>"; right after the read that failed.
std::string ReadFailureText(const std::string& what, const std::string& quotedFile) {
    const std::error_code reason = LastSystemError();
    return "cannot read " + what + " from " + quotedFile + ": " +
           (reason ? SystemErrorText(reason) : std::string("it is shorter than its size"));
}

class CDiff {
public:
    CDiff(CFileSystem& setFileSystem, const DiffNames& setNames, const DiffProgress& setProgress)
        : fileSystem(setFileSystem), names(setNames), progress(setProgress) {}

    ArchiveDiffResult Run(const std::wstring& originalDirectory, const std::wstring& modifiedDirectory);

private:
    bool OpenBoth(CDataArchive& original, CDataArchive& modified);
    void CheckRecordsInside(const CDataArchive& archive, const std::string& name);
    bool CompareEntries(const CDataArchive& original, const CDataArchive& modified);
    std::string QuotedFile(ReadFailure side, const std::wstring& inArchive) const;
    void TakeEntry(std::size_t index, const ArchiveEntry& modifiedEntry);
    void CheckPlacement(const CDataArchive& original);
    bool CompareLooseFiles(const std::wstring& originalResources, const std::wstring& modifiedResources);
    bool CompareLooseFile(const std::wstring& originalResources, const std::wstring& modifiedResources,
                          std::uint32_t resourceNumber);
    ReadFailure SameFileBytes(const std::wstring& originalPath, const std::wstring& modifiedPath, bool& same);

    CFileSystem& fileSystem;
    const DiffNames& names;
    std::wstring originalDirectory;
    std::wstring modifiedDirectory;
    const DiffProgress& progress;
    ArchiveDiffResult result;
    Buffers buffers;
};

ArchiveDiffResult CDiff::Run(const std::wstring& original, const std::wstring& modified) {
    originalDirectory = original;
    modifiedDirectory = modified;
    if (!buffers.Allocated()) {
        result.error = "out of memory";
        return std::move(result);
    }
    CDataArchive originalArchive(fileSystem, originalDirectory, ArchiveAccess::ReadOnly);
    CDataArchive modifiedArchive(fileSystem, modifiedDirectory, ArchiveAccess::ReadOnly);
    if (!OpenBoth(originalArchive, modifiedArchive)) {
        return std::move(result);
    }
    result.entryCount = originalArchive.GetEntries().size();
    if (modifiedArchive.GetEntries().size() != result.entryCount) {
        result.refusals.push_back("the index layouts differ: " + names.original + " has " +
                                  Number(result.entryCount) + " entries, " + names.modified + " " +
                                  Number(modifiedArchive.GetEntries().size()) +
                                  "; a patch cannot turn one layout into the other");
        return std::move(result);
    }
    // Bytes that no data file holds cannot be compared, nor carried.
    CheckRecordsInside(originalArchive, names.original);
    CheckRecordsInside(modifiedArchive, names.modified);
    if (!result.refusals.empty()) {
        return std::move(result);
    }
    if (!CompareEntries(originalArchive, modifiedArchive)) {
        return std::move(result);
    }
    CheckPlacement(originalArchive);
    CompareLooseFiles(originalArchive.GetResourceDirectory(), modifiedArchive.GetResourceDirectory());
    return std::move(result);
}

bool CDiff::OpenBoth(CDataArchive& original, CDataArchive& modified) {
    std::error_code reason;
    if (!CallWithReason(reason, [&] { return original.Open(); })) {
        result.error = ArchiveOpenReason(fileSystem, originalDirectory, original.GetOpenStatus(), reason);
        return false;
    }
    if (!CallWithReason(reason, [&] { return modified.Open(); })) {
        result.error = ArchiveOpenReason(fileSystem, modifiedDirectory, modified.GetOpenStatus(), reason);
        return false;
    }
    return true;
}

void CDiff::CheckRecordsInside(const CDataArchive& archive, const std::string& name) {
    const auto dataSize = static_cast<std::uint64_t>(std::max<std::int64_t>(archive.GetDataSize(), 0));
    const std::vector<ArchiveEntry>& entries = archive.GetEntries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!RecordInsideDataFile(entries[i], dataSize)) {
            result.refusals.push_back(EntryName(i) + " of " + name +
                                      " points outside its data file (offset " + Number(entries[i].offset) +
                                      ", size " + Number(entries[i].size) + ", DATA1.RKV holds " +
                                      Number(dataSize) + " bytes): its bytes cannot be read");
        }
    }
}

bool CDiff::CompareEntries(const CDataArchive& original, const CDataArchive& modified) {
    const std::vector<ArchiveEntry>& before = original.GetEntries();
    const std::vector<ArchiveEntry>& after = modified.GetEntries();
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i].size == after[i].size) {
            total += after[i].size;
        }
    }
    std::uint64_t done = 0;
    const auto step = [&](std::uint64_t bytes) {
        done += bytes;
        if (progress) {
            progress(done, total);
        }
    };

    for (std::size_t i = 0; i < before.size(); ++i) {
        bool same = before[i].size == after[i].size;
        const ReadFailure failure = same ? SameEntryBytes(original, before[i].offset, modified,
                                                          after[i].offset, after[i].size, buffers, same, step)
                                         : ReadFailure::None;
        if (failure != ReadFailure::None) {
            result.error = ReadFailureText(EntryName(i), QuotedFile(failure, ARCHIVE_DATA_FILE_NAME));
            return false;
        }
        if (!same) {
            TakeEntry(i, after[i]);
        } else if (before[i].packing != after[i].packing) {
            result.notes.push_back(EntryName(i) + ": packing " + Number(before[i].packing) + " in " +
                                   names.original + ", " + Number(after[i].packing) + " in " +
                                   names.modified + ", the same bytes: left as it is");
        }
    }
    return true;
}

void CDiff::TakeEntry(std::size_t index, const ArchiveEntry& modifiedEntry) {
    const std::optional<std::uint32_t> entryNumber = EntryNumberOfIndexEntry(result.entryCount, index);
    const std::string name = EntryName(index);
    if (!entryNumber) {
        result.refusals.push_back(name + " differs, but no patch entry number reaches it: the " +
                                  Number(result.entryCount) + "-entry layout's entries from " +
                                  Number(ARCHIVE_SHORT_ENTRY_COUNT) + " on cannot be patched");
    } else if (modifiedEntry.size == 0) {
        result.refusals.push_back(name + " is empty in " + names.modified +
                                  ": the patcher cannot empty an entry");
    } else if (modifiedEntry.packing != 0) {
        result.refusals.push_back(name + " differs and is packed in " + names.modified + " (packing " +
                                  Number(modifiedEntry.packing) + "): the patcher writes plain entries only");
    } else if (modifiedEntry.size > std::numeric_limits<std::uint32_t>::max()) {
        result.refusals.push_back(name + " is " + Number(modifiedEntry.size) + " bytes long in " +
                                  names.modified + ": a patch payload holds less than 4 GiB");
    } else {
        result.payloads.push_back(DiffPayload{*entryNumber, PayloadOrigin::IndexEntry,
                                              static_cast<std::uint32_t>(index), modifiedEntry.offset,
                                              static_cast<std::uint32_t>(modifiedEntry.size)});
    }
}

// The patcher writes an entry in place when its placement says so, slot fill included; such a
// write must not reach the bytes of any other entry as they will stand after the patch, or that
// entry would no longer read as in MODIFIED. Moved entries go past the end of the data file,
// which every record lies within, so they meet nothing.
void CDiff::CheckPlacement(const CDataArchive& original) {
    struct Range {
        std::uint64_t begin;
        std::uint64_t end;
    };
    const std::vector<ArchiveEntry>& entries = original.GetEntries();
    // Each entry's bytes after the patch, when they stay in the original data file's span.
    std::vector<Range> standing(entries.size());
    std::vector<std::optional<Range>> writes(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        standing[i] = Range{entries[i].offset, entries[i].offset + entries[i].size};
    }
    for (const DiffPayload& payload : result.payloads) {
        const ArchiveEntry& entry = entries[payload.number];
        const EntryPlacement placement = PlaceEntry(entry, payload.size);
        if (placement.inPlace) {
            standing[payload.number] = Range{entry.offset, entry.offset + payload.size};
            writes[payload.number] = Range{entry.offset, entry.offset + payload.size + placement.fill};
        } else {
            standing[payload.number] = Range{0, 0};
        }
    }
    for (const DiffPayload& payload : result.payloads) {
        if (!writes[payload.number]) {
            continue;
        }
        const Range write = *writes[payload.number];
        for (std::size_t other = 0; other < entries.size(); ++other) {
            const Range bytes = standing[other];
            if (other == payload.number || bytes.begin >= bytes.end || write.end <= bytes.begin ||
                bytes.end <= write.begin) {
                continue;
            }
            result.refusals.push_back(
                EntryName(payload.number) + ": the patcher would write it in place over bytes " +
                Number(write.begin) + " to " + Number(write.end) + " of the data file of " + names.original +
                ", where " + EntryName(other) + " lies (" + Number(bytes.begin) + " to " + Number(bytes.end) +
                ")");
            break;
        }
    }
}

bool CDiff::CompareLooseFiles(const std::wstring& originalResources, const std::wstring& modifiedResources) {
    for (std::uint32_t r = 0; r < LOOSE_RESOURCE_COUNT; ++r) {
        if (!CompareLooseFile(originalResources, modifiedResources, r)) {
            return false;
        }
    }
    return true;
}

std::string CDiff::QuotedFile(ReadFailure side, const std::wstring& inArchive) const {
    return QuotedArchivePath(side == ReadFailure::Original ? originalDirectory : modifiedDirectory,
                             inArchive.c_str());
}

ReadFailure CDiff::SameFileBytes(const std::wstring& originalPath, const std::wstring& modifiedPath,
                                 bool& same) {
    ClearLastSystemError();
    const std::unique_ptr<CAbstractFile> first = fileSystem.OpenFile(originalPath.c_str(), FILE_MODE_READ);
    if (!first) {
        return ReadFailure::Original;
    }
    const std::unique_ptr<CAbstractFile> second = fileSystem.OpenFile(modifiedPath.c_str(), FILE_MODE_READ);
    if (!second) {
        return ReadFailure::Modified;
    }
    const std::int64_t size = first->GetSize64();
    same = size == second->GetSize64();
    for (std::int64_t done = 0; same && done < size;) {
        const auto piece = static_cast<std::uint32_t>(std::min<std::int64_t>(kComparePiece, size - done));
        if (first->Read(buffers.first.get(), piece) != piece) {
            return ReadFailure::Original;
        }
        if (second->Read(buffers.second.get(), piece) != piece) {
            return ReadFailure::Modified;
        }
        same = std::memcmp(buffers.first.get(), buffers.second.get(), piece) == 0;
        done += piece;
    }
    return ReadFailure::None;
}

// A header the patcher would write, but for a payload longer than its chunk table can describe.
bool IsOverChunkLimit(const LooseFileHeader& header) {
    LooseFileHeader written;
    return header.magic == LOOSE_FILE_MAGIC && header.chunkSize == LOOSE_CHUNK_SIZE &&
           !BuildLooseFileHeader(header.totalSize, written);
}

bool CDiff::CompareLooseFile(const std::wstring& originalResources, const std::wstring& modifiedResources,
                             std::uint32_t resourceNumber) {
    const std::wstring fileName = LooseFileName(resourceNumber);
    const std::wstring originalPath = JoinPath(originalResources.c_str(), fileName.c_str());
    const std::wstring modifiedPath = JoinPath(modifiedResources.c_str(), fileName.c_str());
    // Existence, not the right to open: a file that cannot be read is reported as such below.
    const bool inOriginal = ArchiveFileExists(originalResources, fileName.c_str());
    const bool inModified = ArchiveFileExists(modifiedResources, fileName.c_str());
    const std::string name = LooseFileDisplayName(resourceNumber);
    if (!inOriginal && !inModified) {
        return true;
    }
    if (!inOriginal) {
        result.refusals.push_back(name + " is in " + names.modified +
                                  " only: the patcher never creates a loose file");
        return true;
    }
    if (!inModified) {
        result.refusals.push_back(name + " is in " + names.original +
                                  " only: a patch cannot remove a loose file");
        return true;
    }

    LooseFileContents after;
    const bool modifiedRead = ReadLooseFile(fileSystem, modifiedResources, resourceNumber, after);
    if (!after.wellFormed) {
        // Its payload cannot be told, so the file must stay exactly as it is.
        bool same = false;
        const ReadFailure failure = SameFileBytes(originalPath, modifiedPath, same);
        if (failure != ReadFailure::None) {
            const std::wstring inArchive = std::wstring(ARCHIVE_RESOURCE_DIRECTORY_NAME) + L"\\" + fileName;
            result.error = ReadFailureText("the loose file", QuotedFile(failure, inArchive));
            return false;
        }
        if (same) {
            return true;
        }
        if (modifiedRead && IsOverChunkLimit(after.header)) {
            result.refusals.push_back(name + " of " + names.modified + " holds a payload of " +
                                      Number(after.header.totalSize) + " bytes: a loose file takes at most " +
                                      Number(LOOSE_CHUNK_LIMIT) + " chunks of " + Number(LOOSE_CHUNK_SIZE) +
                                      " bytes (" +
                                      Number(std::uint64_t{LOOSE_CHUNK_LIMIT} * LOOSE_CHUNK_SIZE) + ")");
        } else {
            result.refusals.push_back(name + " differs, and in " + names.modified +
                                      " its header is not one the patcher writes, so its payload is unknown");
        }
        return true;
    }
    {
        LooseFileContents before;
        if (ReadLooseFile(fileSystem, originalResources, resourceNumber, before) && before.wellFormed &&
            before.header.totalSize == after.header.totalSize &&
            std::memcmp(before.payload.get(), after.payload.get(), after.header.totalSize) == 0) {
            return true;
        }
    }
    if (after.header.totalSize == 0) {
        result.refusals.push_back(name + " has an empty payload in " + names.modified +
                                  ": the patcher cannot empty a loose file");
        return true;
    }
    result.payloads.push_back(DiffPayload{EntryNumberOfLooseFile(resourceNumber), PayloadOrigin::LooseFile,
                                          resourceNumber, 0, after.header.totalSize});
    return true;
}

} // namespace

ArchiveDiffResult DiffArchives(CFileSystem& fileSystem, const std::wstring& original,
                               const std::wstring& modified, const DiffNames& names,
                               const DiffProgress& progress) {
    return CDiff(fileSystem, names, progress).Run(original, modified);
}

CDiffPayloadReader::CDiffPayloadReader(CFileSystem& setFileSystem, std::wstring modified)
    : fileSystem(setFileSystem), directory(std::move(modified)) {}

CDiffPayloadReader::~CDiffPayloadReader() = default;

bool CDiffPayloadReader::Read(const DiffPayload& payload, std::uint64_t position, void* buffer,
                              std::uint32_t size) {
    if (position > payload.size || size > payload.size - position) {
        return false;
    }
    if (payload.origin == PayloadOrigin::IndexEntry) {
        if (!archive) {
            archive = std::make_unique<CDataArchive>(fileSystem, directory, ArchiveAccess::ReadOnly);
            if (!archive->Open()) {
                archive.reset();
                return false;
            }
        }
        return archive->ReadData(payload.offset + position, buffer, size);
    }
    if (looseNumber != payload.number) {
        looseNumber = -1;
        loosePayload.reset();
        LooseFileContents contents;
        const std::wstring resources = JoinPath(directory.c_str(), ARCHIVE_RESOURCE_DIRECTORY_NAME);
        if (!ReadLooseFile(fileSystem, resources, payload.number, contents) || !contents.wellFormed ||
            contents.header.totalSize != payload.size) {
            return false;
        }
        looseNumber = payload.number;
        loosePayload = std::move(contents.payload);
    }
    std::memcpy(buffer, loosePayload.get() + position, size);
    return true;
}
