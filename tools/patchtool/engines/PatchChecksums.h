#pragma once

#include "container/ChecksumBlock.h"
#include "tools/patchtool/text/JsonWriter.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// A payload's checksum as check and list report it: its verdict, or that it could not be read in full.
enum class PayloadChecksum { Holds, Differs, Unreadable };

// Everything the checksum block of a patch says about it, each part judged on its own, for check
// and list. The patch run stops at the first failure (VerifyChecksums); both judge by the same
// functions of the container's block reader.
struct ChecksumReport {
    // Found or Absent, unless the container carries a block that could not be taken.
    ChecksumPresence presence = ChecksumPresence::Absent;
    std::optional<ChecksumBlockFault> blockFault;
    std::uint64_t blockPosition = 0;
    std::uint32_t blockVersion = 0;
    bool blockHolds = false;
    bool tableHolds = false;
    // One for each record of the table, only when the block was found and holds.
    std::vector<PayloadChecksum> payloads;

    bool Found() const { return !blockFault && presence == ChecksumPresence::Found; }
    bool Carried() const { return blockFault || presence != ChecksumPresence::Absent; }
    bool Intact() const;
    // "intact", "none", or what is damaged first, in words.
    std::string Summary() const;
    // The index of the first payload that does not hold.
    std::optional<std::size_t> FirstDamagedPayload() const;
};

// What a reader does besides the checksums with the payloads' bytes as they come by, so that each
// payload is read once: each piece of the current payload, then the payload's end, with whether
// all its bytes could be read.
struct PayloadPass {
    CPayloadSummer::PieceObserver piece;
    std::function<void(std::uint32_t index, bool readable)> end;
    bool readEvery = false; // read every payload, not only those whose checksums are judged
};

// Judges the checksums of `container`, read from `file` by ReadContainer, reading each payload
// once, in table order and a piece at a time, and showing its bytes to `pass`. Without
// `pass.readEvery` the payloads are read only when the block and the table hold.
ChecksumReport ReportChecksums(CAbstractFile& file, const PatchContainer& container,
                               const PayloadPass& pass = {});

// "holds", "differs", "unreadable".
const char* PayloadChecksumName(PayloadChecksum state);

// The report as the value of a "checksums" key: {"state", "blockOffset", "version", "block",
// "table"}; the payloads' states go with their records.
void WriteChecksumsJson(const ChecksumReport& report, CJsonWriter& json);

// Record `index`'s "checksum" field: its payload's verdict, or null when the payloads were not judged.
void WritePayloadChecksumJson(const ChecksumReport& report, std::size_t index, CJsonWriter& json);
