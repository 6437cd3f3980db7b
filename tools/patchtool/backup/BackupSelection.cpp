/*
 * Works out which bytes a run would overwrite and how long a backup of them is. Start sizes one
 * mark for each entry and loose file, Record sets the marks and notes slots as records arrive, and
 * Selection turns them into lists without changing them. Those lists come out ascending and free
 * of duplicates because the marks are read by number and the map by position. Start has to run
 * first, as Record indexes the marks it sized.
 */
#include "tools/patchtool/backup/BackupSelection.h"

#include "archive/EntryPlacement.h"
#include "archive/LooseResourceFile.h"
#include "tools/patchtool/engines/Crc32.h"

#include <algorithm>

void CBackupSelector::Start(const RunPlan& plan) {
    dataEnd = plan.dataSizeBefore;
    touchedEntries.assign(plan.entryCount, false);
    looseFiles.assign(LOOSE_RESOURCE_COUNT, false);
    for (const auto& [name, kind] :
         {std::pair{"DATA0.RKV", plan.indexKind}, std::pair{"DATA1.RKV", plan.dataKind}}) {
        if (kind.leadsOutside) {
            linksOutside.emplace_back(name, kind.leadsTo);
        }
    }
}

void CBackupSelector::Record(const RecordPlan& record) {
    ++recordCount;
    // The sum so far is passed back in, so after the last record this is the CRC-32 of the records
    // laid end to end in the order they came.
    tableCrc = Crc32(&record.record, sizeof(PatchRecord), tableCrc);
    if (record.outcome == PlanOutcome::InPlace || record.outcome == PlanOutcome::Moved) {
        touchedEntries[record.target.number] = true;
    }
    // A slot at or past the old end covers no old bytes. One that crosses the end is cut there:
    // with dataEnd 1000, a write from 900 to 1100 is kept as 900 to 1000.
    if (record.outcome == PlanOutcome::InPlace && record.position < dataEnd) {
        const std::uint64_t end =
            std::min(dataEnd, PlaceEntry(record.before, record.record.dataSize).WriteEnd(dataEnd));
        // A new position starts with an end of 0, so the first record sets it and a later one at
        // the same position can only push it out.
        std::uint64_t& slotEnd = slotEnds[record.position];
        slotEnd = std::max(slotEnd, end);
    }
    if (record.outcome == PlanOutcome::LooseOverwritten) {
        // Tested before the mark below is set, so a file that several records overwrite is listed
        // once.
        if (record.looseKind.leadsOutside && !looseFiles[record.target.number]) {
            linksOutside.emplace_back(LooseFileDisplayName(record.target.number), record.looseKind.leadsTo);
        }
        looseFiles[record.target.number] = true;
    }
}

BackupSelection CBackupSelector::Selection() const {
    BackupSelection selection;
    selection.patchRecordCount = recordCount;
    selection.patchTableCrc = tableCrc;
    selection.linksOutside = linksOutside;
    for (std::uint32_t i = 0; i < touchedEntries.size(); ++i) {
        if (touchedEntries[i]) {
            selection.touchedEntries.push_back(i);
        }
    }
    for (std::uint32_t i = 0; i < looseFiles.size(); ++i) {
        if (looseFiles[i]) {
            selection.looseFiles.push_back(i);
        }
    }
    // Slots that overlap or touch become one range; the map holds them by position.
    for (const auto& [position, end] : slotEnds) {
        // Slots 100 to 150 and 150 to 180 become one of 80 bytes. The larger end is kept, so 120
        // to 150 inside 100 to 200 leaves the length at 100.
        if (!selection.slots.empty() &&
            position <= selection.slots.back().position + selection.slots.back().length) {
            DataRange& last = selection.slots.back();
            last.length = std::max(last.position + last.length, end) - last.position;
        } else {
            selection.slots.push_back({position, end - position});
        }
    }
    return selection;
}

std::uint64_t BackupLength(const RunPlan& plan, const BackupSelection& selection,
                           const std::vector<std::uint64_t>& looseLengths,
                           const std::vector<std::uint64_t>& describedLengths) {
    // The header and trailer count bare; everything else is a part and goes through PartLength.
    // WriteBackup uses the sum for its progress total, so it has to follow what is written there.
    std::uint64_t length = sizeof(BackupHeader) + PartLength(plan.entryCount * sizeof(ArchiveEntry)) +
                           PartLength(selection.touchedEntries.size() * sizeof(std::uint32_t)) +
                           sizeof(BackupTrailer);
    for (const std::uint64_t describedLength : describedLengths) {
        length += PartLength(describedLength);
    }
    for (const DataRange& slot : selection.slots) {
        length += PartLength(slot.length);
    }
    for (const std::uint64_t looseLength : looseLengths) {
        length += PartLength(looseLength);
    }
    return length;
}
