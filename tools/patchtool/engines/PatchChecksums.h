#pragma once

#include "container/ChecksumBlock.h"
#include "tools/patchtool/text/JsonWriter.h"

#include <optional>
#include <string>
#include <vector>

// Everything the checksum block of a patch says about it, each part judged on its own, for check
// and list. The patch run stops at the first failure (VerifyChecksums); both judge by the same
// functions of the container's block reader.
struct ChecksumReport {
    ChecksumPresence presence = ChecksumPresence::Absent;
    std::uint64_t blockPosition = 0;
    std::uint32_t blockVersion = 0;
    bool blockHolds = false;
    bool tableHolds = false;
    // One for each record of the table, only when the block was found and holds.
    std::vector<PayloadVerdict> payloads;

    bool Carried() const { return presence != ChecksumPresence::Absent; }
    bool Intact() const;
    // "intact", "none", or what is damaged first, in words.
    std::string Summary() const;
    // The index of the first payload that does not hold.
    std::optional<std::size_t> FirstDamagedPayload() const;
};

// Judges the checksums of `container`, read from `file` by ReadContainer.
ChecksumReport ReportChecksums(CAbstractFile& file, const PatchContainer& container);

// "holds", "differs", "unreadable".
const char* PayloadVerdictName(PayloadVerdict state);

// The report as the value of a "checksums" key: {"state", "blockOffset", "version", "block",
// "table"}; the payloads' states go with their records.
void WriteChecksumsJson(const ChecksumReport& report, CJsonWriter& json);
