/*
 * Sums the data file and the loose files of a set, and uses the same sums to find where a set no
 * longer matches a backup. CompareSet first reads the saved index out of the backup, then compares
 * the index, the data file and the loose files in that order, each step adding to one shared list
 * of differences. A difference is a result and lets the next step run, while a file that cannot be
 * read ends the whole comparison with an error. The scope decides which half of the set is looked
 * at: what the patch leaves alone, or what a restore writes. The data file is summed with the
 * saved slots counted as zero, so the slots' contents never affect a region's sum.
 */
#include "tools/patchtool/backup/SetChecksums.h"

#include "archive/ArchivePath.h"
#include "archive/LooseResourceFile.h"
#include "container/ChecksumBlock.h"
#include "tools/patchtool/engines/ArchiveFacts.h"
#include "tools/patchtool/engines/Crc32.h"
#include "tools/patchtool/engines/Pieces.h"
#include "tools/patchtool/text/TextFormat.h"
#include "tools/patchtool/text/Utf8.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// A whole file's length and sums, read from its start.
struct FileSums {
    // Both sums are taken in one read because the two sources to compare with differ: a loose file
    // saved in the backup is held to its part's CRC-32, one that was only recorded to its
    // checksum.
    std::uint64_t length = 0;
    std::uint64_t checksum = 0;
    std::uint32_t crc = 0;
};

// Fails with the reason of the call that failed, or with none where the file ended early or there
// was no memory to read it with.
ErrorOr<FileSums> SumFile(CAbstractFile& file) {
    FileSums sums;
    const ErrorOr<std::int64_t> length = file.GetSize64();
    if (!length) {
        return length.Error();
    }
    // The sums must cover the file from its first byte, wherever the caller left the position.
    if (const ErrorOr<void> moved = file.Seek64(0); !moved) {
        return moved.Error();
    }
    sums.length = static_cast<std::uint64_t>(*length);
    CChecksum checksum;
    std::error_code failure;
    const bool read = InPieces(
        sums.length,
        [&](std::uint64_t, unsigned char* piece, std::uint32_t bytes) {
            const ErrorOr<void> got = ReadInFull(file, piece, bytes);
            if (!got) {
                failure = got.Error();
            }
            return static_cast<bool>(got);
        },
        [&](const unsigned char* piece, std::uint32_t bytes) {
            checksum.Add(piece, bytes);
            // The CRC so far is passed back in with each piece, so the pieces together give the
            // CRC-32 of the whole file.
            sums.crc = Crc32(piece, bytes, sums.crc);
            return true;
        });
    if (!read) {
        return failure;
    }
    sums.checksum = checksum.Value();
    return sums;
}

std::string DataName() {
    return ToUtf8(ARCHIVE_DATA_FILE_NAME);
}

// Which of the entries (as the backup saved the index) hold bytes in [from, to): how a region is
// named for the user.
std::string EntriesIn(const std::vector<ArchiveEntry>& entries, std::uint64_t from, std::uint64_t to) {
    std::optional<std::size_t> first;
    std::size_t others = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ArchiveEntry& entry = entries[i];
        // The test subtracts instead of adding offset and size, so no sum can wrap, and the
        // subtraction runs only when the entry starts before `from`. For the region [100, 200), an
        // entry at 90 of 10 bytes gives 100 - 90 = 10, which is not below 10, so it ends just
        // before the region; with 11 bytes it overlaps. Empty entries hold no bytes and are left
        // out.
        const bool overlaps = entry.size != 0 && entry.offset < to &&
                              (entry.offset >= from || from - entry.offset < entry.size);
        if (overlaps && first) {
            ++others;
        } else if (overlaps) {
            first = i;
        }
    }
    if (!first) {
        return "bytes that no entry holds";
    }
    // Only the overlapping entry with the lowest number is named; the rest are just counted, which
    // keeps the message short for a region that spans many entries.
    const std::string name = "entry " + std::to_string(*first);
    return others == 0 ? name + "'s bytes"
                       : "the bytes of " + name + " and " + Counted(others, "other entry", "other entries");
}

// The index as the backup saved it, read again and checked against the part's CRC-32.
Expected<std::vector<unsigned char>> SavedIndex(CAbstractFile& backupFile, const std::wstring& backupPath,
                                                const BackupPartInfo& part) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(part.length));
    if (const ErrorOr<void> read = ReadInFullAt(backupFile, static_cast<std::int64_t>(part.offset),
                                                bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        !read) {
        return ToolError{backupPath, "cannot be read", read.Error(), false};
    }
    // A mismatch is refused and not listed as a difference: with a changed index there is nothing
    // reliable left to compare the set with.
    if (Crc32(bytes.data(), bytes.size()) != part.crc) {
        return Refusal(backupPath, "changed since it was checked: a part's checksum does not match");
    }
    return bytes;
}

// One comparison of a set with a backup. It keeps references to the caller's objects and owns none
// of them, so it must not outlive them. The three Compare methods return an error only for a
// failed read; what they find goes into `differences`.
class CSetComparison {
public:
    CSetComparison(CFileSystem& setFileSystem, const BackupDescription& setBackup,
                   const CDataArchive& setArchive, const std::wstring& setDirectory, SetScope setScope,
                   CBackupProgress* setProgress)
        : fileSystem(setFileSystem), backup(setBackup), archive(setArchive), directory(setDirectory),
          scope(setScope), progress(setProgress) {}

    Status CompareIndex(const std::vector<unsigned char>& saved) {
        // The index is read from its file in the directory and not asked of the open archive, so
        // the comparison sees the bytes that are on disk.
        std::vector<unsigned char> index;
        if (const ErrorOr<void> read = ReadIndexFile(fileSystem, directory, index); !read) {
            return ToolError{archive.GetIndexPath(), "cannot be read in full", read.Error()};
        }
        // With another size the records cannot be paired, and the loop below would run past the
        // shorter buffer. The difference is numbered entryCount, one past the last entry, so it
        // cannot be mistaken for the record of an entry. It is fatal, yet the method succeeds, and
        // the data and loose files are still compared.
        if (index.size() != saved.size()) {
            Differs(BackupPartKind::IndexFile, backup.header.entryCount,
                    ToUtf8(ARCHIVE_INDEX_FILE_NAME) +
                        " has another layout: " + std::to_string(index.size() / sizeof(ArchiveEntry)) +
                        " entries, not " + std::to_string(backup.header.entryCount),
                    true);
            return {};
        }
        const std::vector<std::uint32_t>& touched = backup.touchedEntries;
        for (std::uint32_t entry = 0; entry < backup.header.entryCount; ++entry) {
            const std::size_t at = std::size_t{entry} * sizeof(ArchiveEntry);
            // The patch may rewrite the records of touched entries, so in the unchanged scope a
            // difference there tells nothing. The binary search needs touchedEntries in ascending
            // order. The written scope skips none, as a restore puts back the whole index.
            if (scope == SetScope::Unchanged && std::binary_search(touched.begin(), touched.end(), entry)) {
                continue;
            }
            if (std::memcmp(index.data() + at, saved.data() + at, sizeof(ArchiveEntry)) != 0) {
                Differs(BackupPartKind::IndexFile, entry,
                        "entry " + std::to_string(entry) + "'s record in " + ToUtf8(ARCHIVE_INDEX_FILE_NAME) +
                            " differs");
            }
        }
        return {};
    }

    Status CompareData(const std::vector<ArchiveEntry>& savedEntries) {
        const std::uint64_t dataSize = backup.header.dataSize;
        const std::int64_t size = archive.GetDataSize();
        // A negative size is taken as zero, since the cast alone would turn it into a huge length
        // that passes for a long enough file.
        const auto length = static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0));
        // A longer file counts only in the written scope, where the length must be exact. With a
        // saved size of 1000, a file of 900 bytes is a fatal difference in both scopes and ends
        // the method, as the missing bytes cannot be read. One of 1200 is reported in the written
        // scope only, is not fatal, and its slots are still compared.
        if (length < dataSize || (scope == SetScope::Written && length != dataSize)) {
            Differs(BackupPartKind::DataRegions, dataSize,
                    DataName() + " is " + GroupedNumber(length) + " bytes long, not " +
                        GroupedNumber(dataSize) + " bytes",
                    length < dataSize);
            if (length < dataSize) {
                return {};
            }
        }
        // The two lists run in parallel: savedCrcs[i] belongs to slots[i]. The slots keep the
        // order of the backup's parts, which must be ascending for SumDataRegions.
        std::vector<DataRange> slots;
        std::vector<std::uint32_t> savedCrcs;
        for (const BackupPartInfo& part : backup.parts) {
            if (part.kind == BackupPartKind::DataSlot) {
                slots.push_back({part.target, part.length});
                savedCrcs.push_back(part.crc);
            }
        }
        // In the unchanged scope a backup without checksums takes neither branch: its data file is
        // compared by length alone.
        if (scope == SetScope::Unchanged && backup.checksums) {
            BackupChecksums sums;
            if (const ErrorOr<void> summed = SumDataRegions(archive, dataSize, slots, sums, progress);
                !summed) {
                return ToolError{archive.GetDataPath(), "cannot be read", summed.Error(), false};
            }
            // The recorded regions are read with the count of the fresh ones. Both must therefore
            // come from the same dataSize, which sets the size and the number of the regions.
            for (std::size_t i = 0; i < sums.regions.size(); ++i) {
                if (sums.regions[i] != backup.checksums->regions[i]) {
                    const std::uint64_t from = i * sums.regionSize;
                    // The last region may be shorter than the others. With regions of 100 bytes
                    // and a dataSize of 250, region 2 covers [200, 250), and the message names its
                    // last byte, 249.
                    const std::uint64_t to = std::min(dataSize, from + sums.regionSize);
                    Differs(BackupPartKind::DataRegions, i,
                            DataName() + " differs in bytes " + GroupedNumber(from) + " to " +
                                GroupedNumber(to - 1) + " (" + EntriesIn(savedEntries, from, to) + ")");
                }
            }
        } else if (scope == SetScope::Written) {
            // Only the slots are written; the bytes around them were compared before the writes.
            for (std::size_t i = 0; i < slots.size(); ++i) {
                std::uint32_t crc = 0;
                const bool read = InPieces(
                    slots[i].length,
                    [&](std::uint64_t done, unsigned char* piece, std::uint32_t bytes) {
                        return archive.ReadData(slots[i].position + done, piece, bytes);
                    },
                    [&](const unsigned char* piece, std::uint32_t bytes) {
                        crc = Crc32(piece, bytes, crc);
                        if (progress != nullptr) {
                            progress->Advance(bytes);
                        }
                        return true;
                    });
                if (!read) {
                    return SystemError(archive.GetDataPath(), "cannot be read");
                }
                SlotDiffers(slots[i], crc != savedCrcs[i]);
            }
        }
        return {};
    }

    Status CompareLooseFiles() {
        const std::wstring& resources = archive.GetResourceDirectory();
        const CSetFolder folder(fileSystem, resources);
        for (std::uint32_t number = 0; number < LOOSE_RESOURCE_COUNT; ++number) {
            const BackupPartInfo* saved = nullptr;
            for (const BackupPartInfo& part : backup.parts) {
                saved = part.kind == BackupPartKind::LooseFile && part.target == number ? &part : saved;
            }
            const BackupLooseChecksum* recorded = nullptr;
            if (backup.checksums) {
                const auto& loose = backup.checksums->loose;
                // The binary search needs the recorded files in ascending order of resource
                // number, the order in which SumLooseFiles produces them. It returns the first
                // number not below the wanted one, so the number itself is checked too.
                const auto found = std::lower_bound(loose.begin(), loose.end(), number,
                                                    [](const BackupLooseChecksum& sum, std::uint32_t wanted) {
                                                        return sum.resource < wanted;
                                                    });
                recorded = found != loose.end() && found->resource == number ? &*found : nullptr;
            }
            // A saved file is what the patch and the restore write: the written scope holds it to the
            // backup, the unchanged scope everything else. Without checksums of the set, the files not
            // saved cannot be told.
            if ((saved != nullptr) != (scope == SetScope::Written) ||
                (saved == nullptr && !backup.checksums)) {
                continue;
            }
            const FoundName found = FindLooseFile(folder, number);
            const std::wstring& path = found.path;
            // A name the folder does not hold is not opened: there is nothing to open.
            const std::unique_ptr<CAbstractFile> file =
                found.match == NameMatch::Missing
                    ? nullptr
                    : FileOrNull(fileSystem.OpenFile(path.c_str(), FILE_MODE_READ));
            const std::string name = LooseFileDisplayName(number);
            if (!file) {
                // From here on `saved` is set in the written scope only, and `recorded` alone
                // speaks for the unchanged scope. A file that the backup knows in either way must
                // be there.
                if (saved != nullptr || recorded != nullptr) {
                    Differs(BackupPartKind::LooseChecksums, number, name + " is gone");
                } else if (const PathKind kind = KindOfPath(fileSystem, path, directory);
                           kind.kind != FileKind::Missing) {
                    // The entry is added directly because Differs has no way to set notHeld. Where
                    // nothing at all stands at the name, set and backup agree and nothing is
                    // added.
                    differences.push_back(
                        {BackupPartKind::LooseChecksums, number, name + " " + KindText(kind), false, true});
                }
                continue;
            }
            const ErrorOr<FileSums> sums = SumFile(*file);
            if (!sums) {
                return ToolError{path, "cannot be read", sums.Error(), false};
            }
            // A saved part decides before a recorded checksum, as it describes the very bytes a
            // restore writes. With neither, the backup recorded no such file, so its presence is a
            // difference whatever it contains.
            const bool same = saved != nullptr ? sums->length == saved->length && sums->crc == saved->crc
                              : recorded != nullptr
                                  ? sums->length == recorded->length && sums->checksum == recorded->checksum
                                  : false;
            if (!same) {
                Differs(BackupPartKind::LooseChecksums, number,
                        saved == nullptr && recorded == nullptr
                            ? name + " is there, and was not when the backup was made"
                            : name + " differs");
            }
        }
        return {};
    }

    std::vector<SetDifference> differences;

private:
    void Differs(BackupPartKind kind, std::uint64_t number, std::string text, bool fatal = false) {
        differences.push_back({kind, number, std::move(text), fatal});
    }
    void SlotDiffers(const DataRange& slot, bool differs) {
        if (differs) {
            Differs(BackupPartKind::DataSlot, slot.position,
                    DataName() + "'s saved slot of " + GroupedNumber(slot.length) + " bytes at " +
                        GroupedNumber(slot.position) + " differs");
        }
    }

    CFileSystem& fileSystem;
    const BackupDescription& backup;
    const CDataArchive& archive;
    const std::wstring& directory;
    SetScope scope;
    CBackupProgress* progress;
};

} // namespace

// Fills only the region size and the region sums of `checksums`, leaving its loose files as they
// are. On a failure the regions not yet summed stay zero, so the result must not be used.
ErrorOr<void> SumDataRegions(const CDataArchive& archive, std::uint64_t dataSize,
                             const std::vector<DataRange>& slots, BackupChecksums& checksums,
                             CBackupProgress* progress) {
    checksums.regionSize = BackupRegionSize(dataSize);
    checksums.regions.assign(static_cast<std::size_t>(BackupRegionCount(dataSize)), 0);
    // It lives across all regions and only moves forward, which works because the regions and the
    // pieces within them are asked for in ascending order. Each slot is thus passed once, without
    // a search from the start for every piece.
    std::size_t nextSlot = 0; // the first slot that does not end before the piece at hand
    // A piece's bytes with the slots' counted as zero: the slots are not read, so a backup reads the
    // bytes it saves of them once, and a restore's comparison does not read them at all.
    const auto readAroundSlots = [&](std::uint64_t at, unsigned char* piece,
                                     std::uint32_t size) -> ErrorOr<void> {
        while (nextSlot < slots.size() && slots[nextSlot].position + slots[nextSlot].length <= at) {
            ++nextSlot;
        }
        std::uint64_t done = at;
        // `done` is the file position up to which the piece is filled. For a piece of 50 bytes at
        // 100 and slots [90, 110) and [120, 130), the first slot zeroes piece bytes 0 to 9. The
        // second reads 110 to 119 into the gap and zeroes bytes 20 to 29, and the read after the
        // loop fetches 130 to 149. A slot that crosses a piece's end stays current for the next
        // piece.
        for (std::size_t s = nextSlot; s < slots.size() && slots[s].position < at + size; ++s) {
            const std::uint64_t start = std::max(slots[s].position, done);
            const std::uint64_t end = std::min(slots[s].position + slots[s].length, at + size);
            if (start > done) {
                if (ErrorOr<void> read =
                        archive.ReadData(done, piece + (done - at), static_cast<std::uint32_t>(start - done));
                    !read) {
                    return read;
                }
            }
            if (end > start) {
                std::memset(piece + (start - at), 0, static_cast<std::size_t>(end - start));
            }
            done = std::max(done, end);
        }
        // A slot reaches the end of the piece, so nothing is left to read; a piece wholly inside a
        // slot gets here without touching the file.
        if (done == at + size) {
            return {};
        }
        return archive.ReadData(done, piece + (done - at), static_cast<std::uint32_t>(at + size - done));
    };
    std::error_code failure;
    for (std::size_t region = 0; region < checksums.regions.size(); ++region) {
        const std::uint64_t from = region * checksums.regionSize;
        const std::uint64_t length = std::min(checksums.regionSize, dataSize - from);
        CChecksum checksum;
        const bool read = InPieces(
            length,
            [&](std::uint64_t done, unsigned char* piece, std::uint32_t size) {
                const ErrorOr<void> got = readAroundSlots(from + done, piece, size);
                if (!got) {
                    failure = got.Error();
                }
                return static_cast<bool>(got);
            },
            [&](const unsigned char* piece, std::uint32_t size) {
                checksum.Add(piece, size);
                // Progress counts the zeroed slot bytes as well, so a full pass advances it by
                // dataSize, however much of the file the slots cover.
                if (progress != nullptr) {
                    progress->Advance(size);
                }
                return true;
            });
        if (!read) {
            return failure;
        }
        checksums.regions[region] = checksum.Value();
    }
    return {};
}

Expected<std::vector<BackupLooseChecksum>> SumLooseFiles(CFileSystem& fileSystem,
                                                         const std::wstring& resourceDirectory) {
    std::vector<BackupLooseChecksum> loose;
    const CSetFolder resources(fileSystem, resourceDirectory);
    // Going up by number leaves the result sorted by resource, which the binary search in
    // CompareLooseFiles relies on.
    for (std::uint32_t number = 0; number < LOOSE_RESOURCE_COUNT; ++number) {
        const FoundName found = FindLooseFile(resources, number);
        if (found.match == NameMatch::Missing) {
            continue;
        }
        const std::wstring& path = found.path;
        ErrorOr<std::unique_ptr<CAbstractFile>> opened = fileSystem.OpenFile(path.c_str(), FILE_MODE_READ);
        if (!opened) {
            // No loose file; but a file that is there and does not open would read as none.
            if (KindOfPath(fileSystem, path, resourceDirectory).kind == FileKind::File) {
                return ToolError{path, "cannot be opened for reading", opened.Error()};
            }
            continue;
        }
        const std::unique_ptr<CAbstractFile> file = std::move(*opened);
        const ErrorOr<FileSums> sums = SumFile(*file);
        if (!sums) {
            return ToolError{path, "cannot be read", sums.Error(), false};
        }
        loose.push_back({number, 0, sums->length, sums->checksum});
    }
    return loose;
}

Expected<std::vector<SetDifference>> CompareSet(CFileSystem& fileSystem, CAbstractFile& backupFile,
                                                const std::wstring& backupPath,
                                                const BackupDescription& backup, const CDataArchive& archive,
                                                const std::wstring& directory, SetScope scope,
                                                CBackupProgress* progress) {
    // The first part must be the saved index. Its bytes are compared raw, record by record, and
    // also copied into entries below, which serve only to name the owners of a differing region.
    const Expected<std::vector<unsigned char>> saved = SavedIndex(backupFile, backupPath, backup.parts.at(0));
    if (!saved) {
        return saved.Error();
    }
    std::vector<ArchiveEntry> savedEntries(saved->size() / sizeof(ArchiveEntry));
    std::memcpy(savedEntries.data(), saved->data(), savedEntries.size() * sizeof(ArchiveEntry));

    CSetComparison comparison(fileSystem, backup, archive, directory, scope, progress);
    if (Status index = comparison.CompareIndex(*saved); !index) {
        return index.Error();
    }
    if (Status data = comparison.CompareData(savedEntries); !data) {
        return data.Error();
    }
    if (Status loose = comparison.CompareLooseFiles(); !loose) {
        return loose.Error();
    }
    // A member is not moved from implicitly on return, so without std::move the whole list would
    // be copied.
    return std::move(comparison.differences);
}
