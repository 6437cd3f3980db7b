#pragma once

// Whether an archive holds the payloads of a patch: each record's payload is compared with the bytes
// that the entry's record points at, or with the loose file's payload. Reads only.

#include "archive/DataArchive.h"
#include "archive/EntryNumbering.h"
#include "container/ContainerReader.h"
#include "tools/patchtool/commandline/ToolResult.h"

#include <cstdint>
#include <string>
#include <vector>

enum class PayloadState {
    Skipped,           // size 0: the record installs nothing
    Holds,             // the archive holds exactly this payload
    Differs,           // the entry or loose file holds something else
    LooseMissing,      // the loose file cannot be read
    Refused,           // the number names neither an entry nor a loose file
    PayloadUnreadable, // the payload is not all in the patch file
};

struct RecordCheck {
    std::uint32_t tableIndex = 0;
    PatchRecord record{};
    EntryTarget target{EntryTargetKind::Refused, 0};
    PayloadState state = PayloadState::Skipped;
    // The last record of the table for its entry or loose file: the one a run leaves in place.
    bool last = false;
};

struct PayloadCheck {
    ContainerStatus containerStatus = ContainerStatus::CannotOpen;
    ArchiveOpenStatus archiveStatus = ArchiveOpenStatus::NotOpened;
    std::vector<RecordCheck> records;

    // Every entry's and loose file's last payload is in place, and no record can never be.
    bool AllInPlace() const;
};

// Checks the patch `patchPath` against the archive in `directory`, opened for reading only. Fails,
// with the statuses in `check` saying where it stopped, when the patch cannot be read or is refused,
// or the archive cannot be opened.
Status CheckPayloads(CFileSystem& fileSystem, const std::wstring& patchPath, const std::wstring& directory,
                     PayloadCheck& check);

const char* PayloadStateName(PayloadState state);
