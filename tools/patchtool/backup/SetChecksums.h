#pragma once

// The checksums a backup records of the set, and the comparison of a set with a backup: where the
// set differs, entry by entry in the index, region by region in the data file, file by file among
// the loose files. The backup and the restore sum the set with the same functions, so a set that
// did not change always compares equal.

#include "archive/DataArchive.h"
#include "filesystem/FileSystem.h"
#include "tools/patchtool/backup/BackupFormat.h"
#include "tools/patchtool/backup/BackupProgress.h"
#include "tools/patchtool/commandline/ToolResult.h"

#include <cstdint>
#include <string>
#include <vector>

// Sums the data file of `archive` below `dataSize` region by region (see BackupRegionsHead), the
// bytes of `slots` (ascending, apart) counted as zero. `progress` is advanced by each piece read.
// Fails when the bytes cannot all be read, with the failed read's reason (none for a file that ends
// early, or no memory to read with).
ErrorOr<void> SumDataRegions(const CDataArchive& archive, std::uint64_t dataSize,
                             const std::vector<DataRange>& slots, BackupChecksums& checksums,
                             CBackupProgress* progress = nullptr);

// The length and checksum of every loose file in `resourceDirectory` (one that opens for reading,
// as describe counts them), by resource number; a file that opens but cannot be read is an error.
Expected<std::vector<BackupLooseChecksum>> SumLooseFiles(CFileSystem& fileSystem,
                                                         const std::wstring& resourceDirectory);

enum class SetScope {
    Unchanged, // what no run of the patch changes: the set differs there only if something else changed it
    Written,   // what a restore writes or cuts: the whole index, the saved slots, the data file's length
               // and the saved loose files, as they must be once restored
};

// One place where the set differs from the backup. Two comparisons of one backup name one place
// with the same kind and number.
struct SetDifference {
    BackupPartKind kind;  // IndexFile (an entry's record), DataRegions, DataSlot, LooseChecksums
    std::uint64_t number; // the entry, the region, the slot's position, the resource number
    std::string text;     // a clause that names it: "entry 12's record in DATA0.RKV differs"
    // The set cannot be brought back from this backup at all (the index has another layout, the
    // data file is shorter than it was), whatever the user vouches.
    bool fatal = false;
    // No difference the backup can tell: something that is no file (a directory, a FIFO) stands at a
    // loose file's name, and the backup holds nothing of that name, so nothing tells whether it
    // was there when the backup was made. Named so that no one takes it for checked.
    bool notHeld = false;
};

// Where the set in `directory`, open as `archive`, differs from `backup` (checked whole, its file
// `backupFile`) within `scope`: the index entry by entry, the data file's length, its regions
// (unchanged scope) or its saved slots (written scope), and the loose files (unchanged scope: those
// the backup does not hold, a file that appeared since among them; written scope: those it holds).
// A backup without checksums of the set (before version 3) is compared only where it holds the
// bytes. Every byte of the scope is read; an error when a file of the set or the backup cannot be
// read, or the backup changed since it was checked. `progress` is advanced by the data file's bytes
// as they are read.
Expected<std::vector<SetDifference>> CompareSet(CFileSystem& fileSystem, CAbstractFile& backupFile,
                                                const std::wstring& backupPath,
                                                const BackupDescription& backup, const CDataArchive& archive,
                                                const std::wstring& directory, SetScope scope,
                                                CBackupProgress* progress = nullptr);
