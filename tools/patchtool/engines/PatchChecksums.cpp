/*
 * Judges the checksums that a patch carries and reports the verdicts as text and as JSON.
 * ReportChecksums works from the outside in: it finds the block, checks the block's own sum, then
 * the record table, then each payload, and goes on to the next level only when the one before
 * holds. The results are kept in ChecksumReport, whose methods and the JSON writers read them
 * without touching the patch again. An empty `payloads` therefore can mean that the payloads were
 * not judged, and the writers give null for them.
 */
#include "tools/patchtool/engines/PatchChecksums.h"

#include "tools/patchtool/text/TextFormat.h"

#include <algorithm>
#include <optional>

bool ChecksumReport::Intact() const {
    // A patch without checksums is not intact, as Found() fails for it. With no records the last
    // test passes by itself, so the block and the table decide.
    return Found() && blockHolds && tableHolds &&
           std::all_of(payloads.begin(), payloads.end(),
                       [](PayloadChecksum state) { return state == PayloadChecksum::Holds; });
}

std::optional<std::size_t> ChecksumReport::FirstDamagedPayload() const {
    const auto found = std::find_if(payloads.begin(), payloads.end(),
                                    [](PayloadChecksum state) { return state != PayloadChecksum::Holds; });
    // The distance from the start is also the record's number, since the verdicts are appended in
    // table order.
    return found == payloads.end() ? std::nullopt : std::optional<std::size_t>(found - payloads.begin());
}

// The order of the tests matters: each flag is meaningful only once the earlier ones have passed.
// `tableHolds`, for instance, is false simply by default when the block does not hold, and must
// not be reported as the damage.
std::string ChecksumReport::Summary() const {
    if (blockFault) {
        switch (*blockFault) {
        case ChecksumBlockFault::Lost:
            return "damaged: the patch is marked as checksummed, but the trailer points at no checksum "
                   "block (offset " +
                   GroupedNumber(blockPosition) + ")";
        case ChecksumBlockFault::DoesNotFit:
            return "damaged: the checksum block at offset " + GroupedNumber(blockPosition) +
                   " does not fit before the trailer";
        case ChecksumBlockFault::Unreadable:
            return "damaged: the checksum block at offset " + GroupedNumber(blockPosition) +
                   " cannot be read in full";
        case ChecksumBlockFault::NoMemory:
            return "not checked: out of memory for the checksum block";
        }
    }
    if (presence == ChecksumPresence::Absent) {
        return "none";
    }
    if (!blockHolds) {
        // A block of another version is named as such first, since the failure of its own sum
        // would be the less useful half of the story.
        return blockVersion != CHECKSUM_VERSION
                   ? "damaged: the checksum block names version " + std::to_string(blockVersion) + ", not " +
                         std::to_string(CHECKSUM_VERSION)
                   : "damaged: the checksum block's own checksum fails";
    }
    if (!tableHolds) {
        return "damaged: the record table or the trailer head differs from its checksum";
    }
    if (const std::optional<std::size_t> first = FirstDamagedPayload()) {
        return "damaged: the payload of record " + std::to_string(*first) +
               (payloads[*first] == PayloadChecksum::Differs ? " differs from its checksum"
                                                             : " cannot be read in full");
    }
    return "intact";
}

ChecksumReport ReportChecksums(CAbstractFile& file, const PatchContainer& container,
                               const PayloadPass& pass) {
    ChecksumReport report;
    ChecksumBlock block;
    const ChecksumBlockResult found = FindChecksumBlock(file, container, block);
    if (found) {
        report.presence = *found;
    } else {
        report.blockFault = found.Error().fault;
    }
    // Copied even when the search failed, because Summary names the offset for faulty blocks too.
    report.blockPosition = block.position;
    if (report.Found()) {
        report.blockVersion = block.head.version;
        report.blockHolds = BlockHolds(block);
        // When the block does not hold, nothing in it can be trusted; when the table does not, the
        // payloads' checksums belong to other records.
        report.tableHolds = report.blockHolds && TableHolds(container, block);
    }
    // Decides whether verdicts are recorded, not whether payloads are read: with `readEvery` the
    // loop below still runs for a patch whose block is absent or damaged.
    const bool judged = report.Found() && report.tableHolds;
    if (!judged && !pass.readEvery) {
        return report;
    }
    // The patcher's own reading of a payload for its checksum, with the bytes shown to `pass`.
    CPayloadSummer summer;
    if (judged) {
        report.payloads.reserve(container.RecordCount());
    }
    for (std::uint32_t i = 0; i < container.RecordCount(); ++i) {
        std::uint64_t sum = 0;
        // A payload that cannot be read in full gives no checksum at all, so a partial sum is
        // never compared.
        const std::optional<std::uint64_t> checksum =
            summer.Sum(file, container.fileSize, container.records[i], sum, pass.piece) ? std::optional(sum)
                                                                                        : std::nullopt;
        if (judged) {
            report.payloads.push_back(!checksum                              ? PayloadChecksum::Unreadable
                                      : *checksum == block.StoredChecksum(i) ? PayloadChecksum::Holds
                                                                             : PayloadChecksum::Differs);
        }
        // Called for unreadable payloads as well, so an observer can close its own state for each
        // record before the next one's pieces arrive.
        if (pass.end) {
            pass.end(i, checksum.has_value());
        }
    }
    return report;
}

const char* PayloadChecksumName(PayloadChecksum state) {
    switch (state) {
    case PayloadChecksum::Holds:
        return "holds";
    case PayloadChecksum::Differs:
        return "differs";
    case PayloadChecksum::Unreadable:
        return "unreadable";
    }
    return "unreadable";
}

void WriteChecksumsJson(const ChecksumReport& report, CJsonWriter& json) {
    json.BeginObject();
    // Tested in this order, "none" is left for patches that carry no block, and running out of
    // memory says nothing against the patch, so it is "unchecked" and not "damaged".
    const char* state = report.Intact()                                     ? "intact"
                        : !report.Carried()                                 ? "none"
                        : report.blockFault == ChecksumBlockFault::NoMemory ? "unchecked"
                                                                            : "damaged";
    json.Field("state", state);
    json.Field("stateText", report.Summary());
    const bool found = report.Found();
    json.Key("blockOffset");
    // A block that was marked but could not be taken still has its offset written, while the
    // fields below need one that was found.
    report.Carried() ? json.Number(report.blockPosition) : json.Null();
    json.Key("version");
    found ? json.Number(std::uint64_t{report.blockVersion}) : json.Null();
    json.Key("block");
    found ? json.Bool(report.blockHolds) : json.Null();
    json.Key("table");
    // Null tells that the table was not judged; a plain false would look like damage to the table
    // when it is the block that failed.
    found&& report.blockHolds ? json.Bool(report.tableHolds) : json.Null();
    json.EndObject();
}

void WritePayloadChecksumJson(const ChecksumReport& report, std::size_t index, CJsonWriter& json) {
    json.Key("checksum");
    // The list is either empty or has one verdict for each record, so a valid index beyond its end
    // means the payloads were not judged.
    if (index < report.payloads.size()) {
        json.String(PayloadChecksumName(report.payloads[index]));
    } else {
        json.Null();
    }
}
