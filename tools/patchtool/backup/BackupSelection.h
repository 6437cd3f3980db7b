#pragma once

// What a backup saves for a plan: the entries whose records the run may rewrite, the data slots it
// overwrites below the data file's old end, and the loose files it overwrites.

#include "tools/patchtool/backup/BackupFormat.h"
#include "tools/patchtool/engines/RunPlan.h"

#include <cstdint>
#include <vector>

// What a backup for a plan holds, apart from the index file.
struct BackupSelection {
    std::vector<std::uint32_t> touchedEntries; // ascending
    std::vector<DataRange> slots;              // below the data file's old end, ascending, apart
    std::vector<std::uint32_t> looseFiles;     // resource numbers, ascending
};

// The bytes the run of `plan` overwrites, from the plan's own simulation of it.
BackupSelection SelectBackup(const RunPlan& plan);

// The bytes a backup of `plan` takes, known before anything is read: `describedLengths` are those of
// the parts that describe the set (the origin, the checksums), before their heads.
std::uint64_t BackupLength(const RunPlan& plan, const BackupSelection& selection,
                           const std::vector<std::uint64_t>& looseLengths,
                           const std::vector<std::uint64_t>& describedLengths);
