#include "tools/patchtool/backup/BackupSelection.h"

#include "archive/EntryPlacement.h"

#include <algorithm>

BackupSelection SelectBackup(const RunPlan& plan) {
    BackupSelection selection;
    const auto dataEnd = static_cast<std::uint64_t>(plan.dataSizeBefore);
    std::vector<DataRange> slots;
    for (const RecordPlan& record : plan.records) {
        if (record.outcome == PlanOutcome::InPlace || record.outcome == PlanOutcome::Moved) {
            selection.touchedEntries.push_back(record.target.number);
        }
        if (record.outcome == PlanOutcome::InPlace && record.position < dataEnd) {
            const std::uint64_t end =
                std::min(dataEnd, PlaceEntry(record.before, record.record.dataSize).WriteEnd(dataEnd));
            slots.push_back({record.position, end - record.position});
        }
        if (record.outcome == PlanOutcome::LooseOverwritten) {
            selection.looseFiles.push_back(record.target.number);
        }
    }
    for (std::vector<std::uint32_t>* numbers : {&selection.touchedEntries, &selection.looseFiles}) {
        std::sort(numbers->begin(), numbers->end());
        numbers->erase(std::unique(numbers->begin(), numbers->end()), numbers->end());
    }
    // Slots that overlap or touch become one range.
    std::sort(slots.begin(), slots.end(),
              [](const DataRange& a, const DataRange& b) { return a.position < b.position; });
    for (const DataRange& slot : slots) {
        if (!selection.slots.empty() &&
            slot.position <= selection.slots.back().position + selection.slots.back().length) {
            DataRange& last = selection.slots.back();
            last.length = std::max(last.position + last.length, slot.position + slot.length) - last.position;
        } else {
            selection.slots.push_back(slot);
        }
    }
    return selection;
}

std::uint64_t BackupLength(const RunPlan& plan, const BackupSelection& selection,
                           const std::vector<std::uint64_t>& looseLengths,
                           const std::vector<std::uint64_t>& describedLengths) {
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
