/*
 * Compares two archive sets, an original and a modified one, and works out the payloads a patch
 * needs to turn the first into the second. One comparison object opens both archives read-only,
 * compares the index entries, checks where the patcher would write, then compares the loose
 * resource files, gathering payloads, notes and refusals in one shared result. A difference that
 * no patch can carry becomes a refusal and the comparison goes on, while a read that fails ends it
 * with an error. A separate reader later fetches the payload bytes from the modified set, piece by
 * piece, as long as that set still matches what was compared.
 */
#include "tools/patchtool/engines/ArchiveDiff.h"

#include "archive/DataArchive.h"
#include "archive/EntryNumbering.h"
#include "archive/EntryPlacement.h"
#include "archive/LooseResourceFile.h"
#include "filesystem/PathNames.h"
#include "tools/patchtool/commandline/ToolResult.h"
#include "tools/patchtool/engines/ArchiveFacts.h"
#include "tools/patchtool/engines/Pieces.h"
#include "tools/patchtool/text/TextFormat.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace {

// A number that names something (an entry, a layout, a packing); sizes and offsets are grouped.
std::string Number(std::uint64_t value) {
    return std::to_string(value);
}

std::string EntryName(std::size_t index) {
    return "entry " + Number(index);
}

// "cannot read <what> from '<file>': <the system's reason>".
ToolError ReadFailure(const std::string& what, std::wstring file, std::error_code reason) {
    return ToolError{std::move(file), "it is shorter than its size", reason, false,
                     "cannot read " + what + " from"};
}

// Compares two byte sources of `length` bytes piece by piece, stopping at the first difference:
// first(done, buffer, size) and second(done, buffer, size) each fill `buffer` with their `size`
// bytes that follow the first `done`, or give the failure. `step` hears of every piece compared.
template <typename First, typename Second, typename Step>
Expected<bool> SameBytes(std::uint64_t length, unsigned char* other, First&& first, Second&& second,
                         Step&& step) {
    std::optional<ToolError> failure;
    // Stays true until a piece differs, so it does not by itself say that the comparison was
    // finished; the checks after InPieces sort that out.
    bool same = true;
    // Carries the start of the current piece from the filling callback to the comparing one, which
    // is given only the bytes and their count.
    std::uint64_t at = 0;
    const bool compared = InPieces(
        length,
        [&](std::uint64_t done, unsigned char* piece, std::uint32_t size) {
            at = done;
            failure = first(done, piece, size);
            return !failure;
        },
        [&](const unsigned char* piece, std::uint32_t size) {
            failure = second(at, other, size);
            if (failure) {
                return false;
            }
            // Counted before the comparison, so the piece that holds the first difference is still
            // reported to `step`.
            step(size);
            same = std::memcmp(piece, other, size) == 0;
            return same;
        });
    // Must be looked at first: a failed read also stops InPieces, with `same` still true, and
    // would otherwise be taken for the memory case below.
    if (failure) {
        return *failure;
    }
    // InPieces gave up though neither callback stopped it, which is taken as having had no memory
    // for its own piece.
    if (!compared && same) {
        return Refusal({}, "out of memory");
    }
    return same;
}

// A loose file as ReadLooseFile found it, once its verdict is known to come from the file's bytes
// and not from a read that failed.
struct LooseRead {
    // Filled by ExamineLooseFile; the verdict read from it is `wellFormed`, and the payload is
    // used only when that holds.
    LooseFileContents contents;
    bool headerRead = false; // the file holds a whole header
};

// Holds the state of a single comparison. Run moves the result out at its end, so each object
// serves one Run. It keeps references to the names and the progress callback, which must live as
// long as it does.
class CDiff {
public:
    CDiff(CFileSystem& setFileSystem, const DiffNames& setNames, const DiffProgress& setProgress)
        : fileSystem(setFileSystem), names(setNames), progress(setProgress) {}

    Expected<ArchiveDiffResult> Run(const std::wstring& originalDirectory,
                                    const std::wstring& modifiedDirectory);

private:
    // The methods that return bool give false only after setting `failure`, which is why Run can
    // dereference it without a check. A difference that cannot be patched is pushed to the
    // refusals instead and still gives true.
    bool OpenBoth(CDataArchive& original, CDataArchive& modified);
    void CheckRecordsInside(const CDataArchive& archive, const std::string& name);
    bool CompareEntries(const CDataArchive& original, const CDataArchive& modified);
    Expected<bool> SameEntryBytes(const CDataArchive& original, const CDataArchive& modified,
                                  const ArchiveEntry& before, const ArchiveEntry& after, std::size_t index,
                                  const std::function<void(std::uint64_t)>& step);
    // Expects `result.entryCount` to be set, since the mapping from index position to patch entry
    // number depends on the layout.
    void TakeEntry(std::size_t index, const ArchiveEntry& modifiedEntry);
    void CheckPlacement(const CDataArchive& original);
    bool CompareLooseFiles(const std::wstring& originalResources, const std::wstring& modifiedResources);
    bool CompareLooseFile(const CSetFolder& originalResources, const CSetFolder& modifiedResources,
                          std::uint32_t resourceNumber);
    Expected<bool> SameFileBytes(const std::wstring& originalPath, const std::wstring& modifiedPath,
                                 const std::wstring& inArchive);
    Expected<LooseRead> ReadLoose(const std::wstring& directory, const std::wstring& resources,
                                  std::uint32_t resourceNumber);

    CFileSystem& fileSystem;
    const DiffNames& names;
    std::wstring originalDirectory;
    std::wstring modifiedDirectory;
    const DiffProgress& progress;
    ArchiveDiffResult result;
    // Why the comparison could not be made, once it could not.
    std::optional<ToolError> failure;
    // The second side's piece; the first side's comes from InPieces.
    std::unique_ptr<unsigned char[]> secondPiece = NewPiece();
};

// The steps build on each other: equal entry counts let both indexes be walked with one position,
// records inside their data files let every entry be read, and the payloads found for entries are
// what the placement check works on. The refusals of an early step are returned before a later one
// that relies on it.
Expected<ArchiveDiffResult> CDiff::Run(const std::wstring& original, const std::wstring& modified) {
    // Kept for the error messages and loose file reads of the later methods, which are not handed
    // the directories by their callers.
    originalDirectory = original;
    modifiedDirectory = modified;
    // The piece is allocated when the object is built, where a failure cannot be returned; it is
    // reported here, before anything writes into it.
    if (!secondPiece) {
        return Refusal({}, "out of memory");
    }
    CDataArchive originalArchive(fileSystem, originalDirectory, ArchiveAccess::ReadOnly);
    CDataArchive modifiedArchive(fileSystem, modifiedDirectory, ArchiveAccess::ReadOnly);
    if (!OpenBoth(originalArchive, modifiedArchive)) {
        return *failure;
    }
    result.entryCount = originalArchive.GetEntries().size();
    if (modifiedArchive.GetEntries().size() != result.entryCount) {
        result.refusals.push_back(Refusal({}, "the index layouts differ: " + names.original + " has " +
                                                  Number(result.entryCount) + " entries, " + names.modified +
                                                  " " + Number(modifiedArchive.GetEntries().size()) +
                                                  "; a patch cannot turn one layout into the other"));
        // `result` is a member, not a local variable, so without the move the return would copy it
        // with all its payloads and messages.
        return std::move(result);
    }
    // Bytes that no data file holds cannot be compared, nor carried.
    CheckRecordsInside(originalArchive, names.original);
    // Both sets are checked before stopping, so one run lists the bad records of each.
    CheckRecordsInside(modifiedArchive, names.modified);
    if (!result.refusals.empty()) {
        return std::move(result);
    }
    if (!CompareEntries(originalArchive, modifiedArchive)) {
        return *failure;
    }
    // Has to come before the loose files are compared. It uses each payload's `number` as a
    // position in the index, and a loose file's payload carries a resource number there, which
    // would pick out an unrelated entry.
    CheckPlacement(originalArchive);
    if (!CompareLooseFiles(originalArchive.GetResourceDirectory(), modifiedArchive.GetResourceDirectory())) {
        return *failure;
    }
    return std::move(result);
}

// The original is opened first, so when neither set opens, the error is about the original.
bool CDiff::OpenBoth(CDataArchive& original, CDataArchive& modified) {
    if (const ArchiveOpenResult opened = original.Open(); !opened) {
        failure = ArchiveOpenError(fileSystem, originalDirectory, ArchiveAccess::ReadOnly, opened.Error());
        return false;
    }
    if (const ArchiveOpenResult opened = modified.Open(); !opened) {
        failure = ArchiveOpenError(fileSystem, modifiedDirectory, ArchiveAccess::ReadOnly, opened.Error());
        return false;
    }
    return true;
}

void CDiff::CheckRecordsInside(const CDataArchive& archive, const std::string& name) {
    // A negative size is raised to 0 before the cast; cast directly, -1 would become the largest
    // 64-bit value and every record would seem to fit.
    const auto dataSize = static_cast<std::uint64_t>(std::max<std::int64_t>(archive.GetDataSize(), 0));
    const std::vector<ArchiveEntry>& entries = archive.GetEntries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!RecordInsideDataFile(entries[i], dataSize)) {
            result.refusals.push_back(
                Refusal({}, EntryName(i) + " of " + name + " points outside its data file (offset " +
                                GroupedNumber(entries[i].offset) + ", size " +
                                GroupedNumber(entries[i].size) + " bytes, DATA1.RKV holds " +
                                GroupedNumber(dataSize) + " bytes): its bytes cannot be read"));
        }
    }
}

// Walks both indexes in step, so the entry counts must be equal, as Run has made sure. Each pair
// ends as a payload or refusal through TakeEntry, as a note when only the packing differs, or as
// nothing when it is unchanged.
bool CDiff::CompareEntries(const CDataArchive& original, const CDataArchive& modified) {
    const std::vector<ArchiveEntry>& before = original.GetEntries();
    const std::vector<ArchiveEntry>& after = modified.GetEntries();
    // Only pairs of equal size are read, so only they count towards the total. With pairs of 100
    // and 100 bytes and of 50 and 60 bytes, the total is 100. As a comparison stops at the first
    // difference, `done` may end below it.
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
        // Different sizes already prove a difference, so nothing is read for them. The wrapped
        // false means "not the same", which the test below keeps apart from an empty Expected, a
        // failed read.
        const Expected<bool> same = before[i].size == after[i].size
                                        ? SameEntryBytes(original, modified, before[i], after[i], i, step)
                                        : Expected<bool>(false);
        if (!same) {
            failure = same.Error();
            return false;
        }
        if (!*same) {
            // A packing that differs as well needs no note here: TakeEntry refuses a changed entry
            // that is packed in the modified set.
            TakeEntry(i, after[i]);
        } else if (before[i].packing != after[i].packing) {
            result.notes.push_back(EntryName(i) + ": packing " + Number(before[i].packing) + " in " +
                                   names.original + ", " + Number(after[i].packing) + " in " +
                                   names.modified + ", the same bytes: left as it is");
        }
    }
    return true;
}

// The entries must have the same size, as the size of `after` is the length read from both. The
// bytes are compared as they lie in the data files, without regard to the packing, which the
// caller looks at afterwards.
Expected<bool> CDiff::SameEntryBytes(const CDataArchive& original, const CDataArchive& modified,
                                     const ArchiveEntry& before, const ArchiveEntry& after, std::size_t index,
                                     const std::function<void(std::uint64_t)>& step) {
    const auto reader = [&](const CDataArchive& archive, const ArchiveEntry& entry) {
        // The returned lambda is used after `reader` has returned, so it refers to the archive and
        // entry themselves, which outlive the comparison, and holds its own copy of the index.
        return [&archive = archive, &entry = entry, index](std::uint64_t done, unsigned char* buffer,
                                                           std::uint32_t size) -> std::optional<ToolError> {
            // `done` counts from the start of the entry: for an entry at offset 64 with 32 bytes
            // done, the read starts at 96 in the data file.
            if (const ErrorOr<void> read = archive.ReadData(entry.offset + done, buffer, size); !read) {
                return ReadFailure(EntryName(index), archive.GetDataPath(), read.Error());
            }
            return std::nullopt;
        };
    };
    return SameBytes(after.size, secondPiece.get(), reader(original, before), reader(modified, after), step);
}

// Turns a changed entry into a payload or into one refusal, the first test that applies deciding:
// an entry that is both empty and packed is reported as empty. The size test guards the cast to 32
// bits in the last branch: 4,294,967,295 bytes still pass, while 4,294,967,296 are refused instead
// of being cut to 0.
void CDiff::TakeEntry(std::size_t index, const ArchiveEntry& modifiedEntry) {
    const std::optional<std::uint32_t> entryNumber = EntryNumberOfIndexEntry(result.entryCount, index);
    const std::string name = EntryName(index);
    if (!entryNumber) {
        result.refusals.push_back(
            Refusal({}, name + " differs, but no patch entry number reaches it: the " +
                            Number(result.entryCount) + "-entry layout's entries from " +
                            Number(ARCHIVE_SHORT_ENTRY_COUNT) + " on cannot be patched"));
    } else if (modifiedEntry.size == 0) {
        result.refusals.push_back(
            Refusal({}, name + " is empty in " + names.modified + ": the patcher cannot empty an entry"));
    } else if (modifiedEntry.packing != 0) {
        result.refusals.push_back(Refusal({}, name + " differs and is packed in " + names.modified +
                                                  " (packing " + Number(modifiedEntry.packing) +
                                                  "): the patcher writes plain entries only"));
    } else if (modifiedEntry.size > std::numeric_limits<std::uint32_t>::max()) {
        result.refusals.push_back(Refusal({}, name + " is " + GroupedNumber(modifiedEntry.size) +
                                                  " bytes long in " + names.modified +
                                                  ": a patch payload holds less than 4 GiB"));
    } else {
        // The offset is that of the modified set's data file, from which CDiffPayloadReader reads
        // the bytes later; it says nothing about where the patcher will put them.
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
    // Half-open: `end` is the first byte after the range, so ranges that merely touch do not
    // overlap.
    struct Range {
        std::uint64_t begin;
        std::uint64_t end;
    };
    const std::vector<ArchiveEntry>& entries = original.GetEntries();
    const auto dataEnd = static_cast<std::uint64_t>(std::max<std::int64_t>(original.GetDataSize(), 0));
    // Each entry's bytes after the patch, when they stay in the original data file's span.
    std::vector<Range> standing(entries.size());
    // Stays empty for entries that have no payload and for those that move, neither of which is
    // written in place.
    std::vector<std::optional<Range>> writes(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Starts from the original records; the entries with a payload are corrected below. The
        // sum relies on CheckRecordsInside having accepted the record.
        standing[i] = Range{entries[i].offset, entries[i].offset + entries[i].size};
    }
    for (const DiffPayload& payload : result.payloads) {
        // The new size is placed against the original record, since the patch is applied to the
        // original set.
        const EntryPlacement placement = PlaceEntry(entries[payload.number], payload.size);
        if (placement.inPlace) {
            const ArchiveEntry after = placement.RecordAfter(dataEnd);
            // The entry's own bytes and the range written are kept apart, because the write also
            // covers the slot fill and so may end later than the entry.
            standing[payload.number] = Range{after.offset, after.offset + after.size};
            writes[payload.number] = Range{placement.Position(dataEnd), placement.WriteEnd(dataEnd)};
        } else {
            // An empty range, which the overlap test skips. The bytes a moved entry leaves behind
            // are no longer read through it, so another entry may be written over them.
            standing[payload.number] = Range{0, 0};
        }
    }
    // A second pass, because a write has to be held against the final place of every entry,
    // including those whose payloads come later in the list.
    for (const DiffPayload& payload : result.payloads) {
        if (!writes[payload.number]) {
            continue;
        }
        const Range write = *writes[payload.number];
        for (std::size_t other = 0; other < entries.size(); ++other) {
            const Range bytes = standing[other];
            // For a write of bytes 64 to 128, an entry at 128 to 160 is skipped, as the write ends
            // where it begins, while one at 96 to 100 is hit. The test on `begin` and `end` passes
            // over empty and moved entries, and the entry's own bytes are meant to be overwritten.
            if (other == payload.number || bytes.begin >= bytes.end || write.end <= bytes.begin ||
                bytes.end <= write.begin) {
                continue;
            }
            result.refusals.push_back(Refusal(
                {}, EntryName(payload.number) + ": the patcher would write it in place over bytes " +
                        GroupedNumber(write.begin) + " to " + GroupedNumber(write.end) +
                        " of the data file of " + names.original + ", where " + EntryName(other) + " lies (" +
                        GroupedNumber(bytes.begin) + " to " + GroupedNumber(bytes.end) + ")"));
            // One refusal for each payload is enough: the first entry it would damage is named,
            // and the rest are not listed.
            break;
        }
    }
}

bool CDiff::CompareLooseFiles(const std::wstring& originalResources, const std::wstring& modifiedResources) {
    // Each folder is listed once, for every loose file's name in it.
    const CSetFolder originalFolder(fileSystem, originalResources);
    const CSetFolder modifiedFolder(fileSystem, modifiedResources);
    // Every resource number is tried in ascending order, so the loose payloads follow those of the
    // index entries in that order.
    for (std::uint32_t r = 0; r < LOOSE_RESOURCE_COUNT; ++r) {
        if (!CompareLooseFile(originalFolder, modifiedFolder, r)) {
            return false;
        }
    }
    return true;
}

Expected<bool> CDiff::SameFileBytes(const std::wstring& originalPath, const std::wstring& modifiedPath,
                                    const std::wstring& inArchive) {
    // The message names the file by the directory given to Run and its usual name in the set, not
    // by the path found for opening it.
    const auto failed = [&](const std::wstring& directory, std::error_code reason) {
        return ReadFailure("the loose file", JoinPath(directory.c_str(), inArchive.c_str()), reason);
    };
    ErrorOr<std::unique_ptr<CAbstractFile>> openedFirst =
        fileSystem.OpenFile(originalPath.c_str(), FILE_MODE_READ);
    if (!openedFirst) {
        return failed(originalDirectory, openedFirst.Error());
    }
    ErrorOr<std::unique_ptr<CAbstractFile>> openedSecond =
        fileSystem.OpenFile(modifiedPath.c_str(), FILE_MODE_READ);
    if (!openedSecond) {
        return failed(modifiedDirectory, openedSecond.Error());
    }
    const std::unique_ptr<CAbstractFile> first = std::move(*openedFirst);
    const std::unique_ptr<CAbstractFile> second = std::move(*openedSecond);
    const ErrorOr<std::int64_t> firstSize = first->GetSize64();
    const ErrorOr<std::int64_t> secondSize = second->GetSize64();
    const std::int64_t size = firstSize ? *firstSize : 0;
    if (size != (secondSize ? *secondSize : 0)) {
        return false;
    }
    const auto reader = [&](CAbstractFile& file, const std::wstring& directory) {
        // The position is ignored because each file is read from its start and every Read goes on
        // where the last one ended. This holds only while the pieces are asked for in order.
        return [&file = file, &directory = directory, &failed](
                   std::uint64_t, unsigned char* buffer, std::uint32_t piece) -> std::optional<ToolError> {
            // Fewer bytes than asked for count as a failure too: the rest of the buffer would hold
            // old bytes, and comparing those would give a false verdict.
            if (const ErrorOr<std::uint32_t> read = file.Read(buffer, piece); !read || *read != piece) {
                return failed(directory, ReasonOf(read));
            }
            return std::nullopt;
        };
    };
    // The empty step leaves loose files out of the progress, whose total is made up of index
    // entries alone.
    return SameBytes(static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0)), secondPiece.get(),
                     reader(*first, originalDirectory), reader(*second, modifiedDirectory),
                     [](std::uint64_t) {});
}

// A loose file's verdict, once it is known to come from the file's bytes: a read that failed is
// the comparison's failure.
Expected<LooseRead> CDiff::ReadLoose(const std::wstring& directory, const std::wstring& resources,
                                     std::uint32_t resourceNumber) {
    LooseRead read;
    // An error means the file could not be read; a false value means it was read but holds no
    // whole header. Only the first ends the comparison, the second is kept as `headerRead`.
    const ErrorOr<bool> examined = ExamineLooseFile(fileSystem, resources, resourceNumber, read.contents);
    if (!examined) {
        return ReadFailure("the loose file",
                           JoinPath(directory.c_str(), (std::wstring(ARCHIVE_RESOURCE_DIRECTORY_NAME) +
                                                        L"\\" + LooseFileName(resourceNumber))
                                                           .c_str()),
                           examined.Error());
    }
    read.headerRead = *examined;
    return read;
}

// A header the patcher would write, but for a payload longer than its chunk table can describe.
bool IsOverChunkLimit(const LooseFileHeader& header) {
    LooseFileHeader written;
    // The magic and chunk size are tested first, so that a size found in some other kind of header
    // is not reported as a payload length. What remains is whether a header can be built for that
    // size at all; the one built in `written` is thrown away.
    return header.magic == LOOSE_FILE_MAGIC && header.chunkSize == LOOSE_CHUNK_SIZE &&
           !BuildLooseFileHeader(header.totalSize, written);
}

// Decides one resource number. The modified file is examined first, because the payload would come
// from it; if that payload cannot be determined, only byte-for-byte equality with the original
// avoids a refusal. Otherwise the payloads are compared, and a differing one that is not empty is
// taken.
bool CDiff::CompareLooseFile(const CSetFolder& originalResources, const CSetFolder& modifiedResources,
                             std::uint32_t resourceNumber) {
    const std::wstring originalPath = FindLooseFile(originalResources, resourceNumber).path;
    const std::wstring modifiedPath = FindLooseFile(modifiedResources, resourceNumber).path;
    // Existence, not the right to open: a file that cannot be read is reported as such below.
    const bool inOriginal = ArchiveFileExists(fileSystem, originalPath);
    const bool inModified = ArchiveFileExists(fileSystem, modifiedPath);
    const std::string name = LooseFileDisplayName(resourceNumber);
    if (!inOriginal && !inModified) {
        return true;
    }
    if (!inOriginal) {
        result.refusals.push_back(
            Refusal({}, name + " is in " + names.modified + " only: the patcher never creates a loose file"));
        return true;
    }
    if (!inModified) {
        result.refusals.push_back(
            Refusal({}, name + " is in " + names.original + " only: a patch cannot remove a loose file"));
        return true;
    }

    Expected<LooseRead> modifiedRead =
        ReadLoose(modifiedDirectory, modifiedResources.Directory(), resourceNumber);
    if (!modifiedRead) {
        failure = modifiedRead.Error();
        return false;
    }
    const LooseFileContents& after = modifiedRead->contents;
    // The original is not examined on this path, as its verdict would change nothing: even a
    // well-formed original cannot be patched into a file whose payload is unknown.
    if (!after.wellFormed) {
        // Its payload cannot be told, so the file must stay exactly as it is.
        const Expected<bool> same = SameFileBytes(originalPath, modifiedPath,
                                                  std::wstring(ARCHIVE_RESOURCE_DIRECTORY_NAME) + L"\\" +
                                                      LooseFileName(resourceNumber));
        if (!same) {
            failure = same.Error();
            return false;
        }
        if (*same) {
            return true;
        }
        // The header's fields mean something only if a whole header was read, so `headerRead` has
        // to be tested before they are.
        if (modifiedRead->headerRead && IsOverChunkLimit(after.header)) {
            result.refusals.push_back(Refusal(
                {}, name + " of " + names.modified + " holds a payload of " +
                        GroupedNumber(after.header.totalSize) + " bytes: a loose file takes at most " +
                        Number(LOOSE_CHUNK_LIMIT) + " chunks of " + GroupedNumber(LOOSE_CHUNK_SIZE) +
                        " bytes (" + GroupedNumber(std::uint64_t{LOOSE_CHUNK_LIMIT} * LOOSE_CHUNK_SIZE) +
                        " bytes)"));
        } else {
            result.refusals.push_back(Refusal({}, name + " differs, and in " + names.modified +
                                                      " its header is not one the patcher writes, so its "
                                                      "payload is unknown"));
        }
        return true;
    }
    {
        const Expected<LooseRead> originalRead =
            ReadLoose(originalDirectory, originalResources.Directory(), resourceNumber);
        if (!originalRead) {
            failure = originalRead.Error();
            return false;
        }
        const LooseFileContents& before = originalRead->contents;
        // The sizes are compared first, which keeps memcmp within both payloads. An original that
        // is not well formed never counts as equal, so the modified payload is then taken even
        // though the original's cannot be told.
        if (before.wellFormed && before.header.totalSize == after.header.totalSize &&
            std::memcmp(before.payload.get(), after.payload.get(), after.header.totalSize) == 0) {
            return true;
        }
    }
    // Reached only when the files differ: two well-formed files with empty payloads have already
    // been found equal above.
    if (after.header.totalSize == 0) {
        result.refusals.push_back(Refusal({}, name + " has an empty payload in " + names.modified +
                                                  ": the patcher cannot empty a loose file"));
        return true;
    }
    // The offset is 0 because a loose payload has no place in the data file; the reader finds it
    // by its resource number.
    result.payloads.push_back(DiffPayload{EntryNumberOfLooseFile(resourceNumber), PayloadOrigin::LooseFile,
                                          resourceNumber, 0, after.header.totalSize});
    return true;
}

} // namespace

Expected<ArchiveDiffResult> DiffArchives(CFileSystem& fileSystem, const std::wstring& original,
                                         const std::wstring& modified, const DiffNames& names,
                                         const DiffProgress& progress) {
    // A new object for each call, so no result or failure is carried over from an earlier
    // comparison.
    return CDiff(fileSystem, names, progress).Run(original, modified);
}

CDiffPayloadReader::CDiffPayloadReader(CFileSystem& setFileSystem, std::wstring modified)
    : fileSystem(setFileSystem), directory(std::move(modified)) {}

// Defined here, where CDataArchive is a complete type, as destroying the archive held by pointer
// requires.
CDiffPayloadReader::~CDiffPayloadReader() = default;

// Copies `size` bytes of a payload, starting `position` bytes into it. Entry payloads are read
// straight from the data file through an archive that stays open between calls; a loose payload is
// loaded whole and kept, so reading it in pieces examines the file once.
Status CDiffPayloadReader::Read(const DiffPayload& payload, std::uint64_t position, void* buffer,
                                std::uint32_t size) {
    // Every failure here is reported in the same way, naming the data file or the loose file the
    // payload comes from, since the comparison was able to read these bytes before.
    const auto changed = [&](std::error_code reason) {
        const std::wstring file =
            payload.origin == PayloadOrigin::IndexEntry
                ? JoinNativePath(directory, ARCHIVE_DATA_FILE_NAME)
                : JoinNativePath(JoinNativePath(directory, ARCHIVE_RESOURCE_DIRECTORY_NAME),
                                 LooseFileName(payload.number));
        return Cannot("read", file, reason, "it changed since it was compared");
    };
    // Written as a subtraction so that no sum can overflow; the first test keeps it from going
    // below zero. For a payload of 100 bytes, position 90 with size 20 is rejected, as only 10
    // bytes are left.
    if (position > payload.size || size > payload.size - position) {
        return changed({});
    }
    std::error_code reason;
    if (payload.origin == PayloadOrigin::IndexEntry) {
        if (!archive) {
            archive = std::make_unique<CDataArchive>(fileSystem, directory, ArchiveAccess::ReadOnly);
            if (const ArchiveOpenResult opened = archive->Open(); !opened) {
                // Dropped again, so that a later call tries to open it afresh instead of reading
                // through an archive that did not open.
                archive.reset();
                return changed(opened.Error().reason);
            }
        }
        if (const ErrorOr<void> read = archive->ReadData(payload.offset + position, buffer, size); !read) {
            return changed(read.Error());
        }
        return {};
    }
    if (looseNumber != payload.number) {
        // Cleared before the new file is examined: if that fails, no number is left standing for a
        // payload that is gone. Only one loose payload is held, so switching between two of them
        // examines a file each time.
        looseNumber = -1;
        loosePayload.reset();
        LooseFileContents contents;
        const std::wstring resources =
            FindSetName(fileSystem, directory, ARCHIVE_RESOURCE_DIRECTORY_NAME).path;
        const ErrorOr<bool> examined = ExamineLooseFile(fileSystem, resources, payload.number, contents);
        if (!examined) {
            return changed(examined.Error());
        }
        // The size must still be the one compared, because the range check above used
        // `payload.size` and the copy below relies on it to stay inside the loaded payload.
        if (!*examined || !contents.wellFormed || contents.header.totalSize != payload.size) {
            return changed({});
        }
        looseNumber = payload.number;
        loosePayload = std::move(contents.payload);
    }
    std::memcpy(buffer, loosePayload.get() + position, size);
    return {};
}
