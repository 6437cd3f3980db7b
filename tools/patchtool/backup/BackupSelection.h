#pragma once

// What a backup saves for a plan: the entries whose records the run may rewrite, the data slots it
// overwrites below the data file's old end, and the loose files it overwrites.

#include "tools/patchtool/backup/BackupFormat.h"
#include "tools/patchtool/engines/RunPlan.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// What a backup for a plan holds, apart from the index file.
struct BackupSelection {
    std::vector<std::uint32_t> touchedEntries; // ascending
    std::vector<DataRange> slots;              // below the data file's old end, ascending, apart
    std::vector<std::uint32_t> looseFiles;     // resource numbers, ascending
    // The patch's record table, which the backup names by its length and CRC-32.
    std::uint32_t patchRecordCount = 0;
    std::uint32_t patchTableCrc = 0;
    // The files of the set the run writes to that are links out of the folder, as messages name
    // them ("DATA1.RKV", "res\\D00000.bin"), with where they lead.
    std::vector<std::pair<std::string, std::wstring>> linksOutside;
};

// Gathers, as the plan hands its records over, the bytes its run overwrites, keeping no more than
// one mark for each entry and loose file.
class CBackupSelector : public CPlanObserver {
public:
    void Start(const RunPlan& plan) override;
    void Record(const RecordPlan& record) override;
    // A backup saves what the run overwrites whether or not it holds the payload already.
    bool ReadsHoldings() const override { return false; }

    // The selection, once the plan is made.
    BackupSelection Selection() const;

private:
    std::uint64_t dataEnd = 0;
    std::vector<bool> touchedEntries;
    std::vector<bool> looseFiles;
    std::map<std::uint64_t, std::uint64_t> slotEnds; // the farthest end of the slots at each position
    std::uint32_t recordCount = 0;
    std::uint32_t tableCrc = 0;
    std::vector<std::pair<std::string, std::wstring>> linksOutside;
};

// The bytes a backup of `plan` takes, known before anything is read: `describedLengths` are those of
// the parts that describe the set (the origin, the checksums), before their heads.
std::uint64_t BackupLength(const RunPlan& plan, const BackupSelection& selection,
                           const std::vector<std::uint64_t>& looseLengths,
                           const std::vector<std::uint64_t>& describedLengths);
