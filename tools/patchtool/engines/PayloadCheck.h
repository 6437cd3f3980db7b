#pragma once

// Whether an archive holds the payloads of a patch: each record's payload is compared with the bytes
// that the entry's record points at, or with the loose file's payload. Reads only.

#include "archive/DataArchive.h"
#include "archive/EntryNumbering.h"
#include "container/ContainerReader.h"
#include "tools/patchtool/commandline/ToolResult.h"
#include "tools/patchtool/engines/Pieces.h"

#include <cstdint>
#include <string>
#include <vector>

enum class PayloadState : std::uint8_t {
    Skipped,           // size 0: the record installs nothing
    Holds,             // the archive holds exactly this payload
    Differs,           // the entry or loose file holds something else
    LooseMissing,      // the loose file cannot be read
    Refused,           // the number names neither an entry nor a loose file
    PayloadUnreadable, // the payload is not all in the patch file
};

// One record's check, as PayloadCheck::Record gives it.
struct RecordCheck {
    std::uint32_t tableIndex = 0;
    PatchRecord record{};
    EntryTarget target{EntryTargetKind::Refused, 0};
    PayloadState state = PayloadState::Skipped;
    // The last record of the table for its entry or loose file: the one a run leaves in place.
    bool last = false;
};

// The result keeps the patch's table and a byte and a bit a record beside it, so that memory stays
// bounded by the table however many records it holds; each record's check is rebuilt from them.
struct PayloadCheck {
    ContainerStatus containerStatus = ContainerStatus::CannotOpen;
    ArchiveOpenStatus archiveStatus = ArchiveOpenStatus::NotOpened;
    PatchContainer container;   // when containerStatus is Ready
    std::size_t entryCount = 0; // of the archive's index, once opened
    std::vector<PayloadState> states;
    std::vector<bool> last;

    // The records checked: every record of the table once the archive opened, none before.
    std::uint32_t RecordCount() const { return static_cast<std::uint32_t>(states.size()); }
    RecordCheck Record(std::uint32_t index) const;
    // Every entry's and loose file's last payload is in place, and no record can never be.
    bool AllInPlace() const;
};

// Checks the patch `patchPath` against the archive in `directory`, opened for reading only. Fails,
// with the statuses in `check` saying where it stopped, when the patch cannot be read or is refused,
// or the archive cannot be opened. `progress` follows the payloads' comparison.
Status CheckPayloads(CFileSystem& fileSystem, const std::wstring& patchPath, const std::wstring& directory,
                     PayloadCheck& check, const ReadProgress& progress = {});

// The state as --json gives it, a camelCase token: "present", "differs", "looseMissing", ...
const char* PayloadStateName(PayloadState state);
