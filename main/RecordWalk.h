#pragma once

#include "RunMessages.h"
#include "container/ContainerReader.h"
#include "container/PayloadBuffer.h"
#include "filesystem/AbstractFile.h"

#include <cstdint>

// The patch run's walk over the records of a container, in table order: a record of size 0 is
// passed over without a word; every other one is announced, its payload handed to
// `archive.ReplaceEntry` as a source that reads it from `executable`, and its result reported; a
// payload that cannot be read ends the walk. The run walks the real archive, and a preview of the run walks a
// simulation of it, so the two cannot tell different stories.
//
// `print(tableIndex, format, value)` receives every line: the position in the table of the record
// it is about (the record count for the closing line), a format of RunMessages.h and the one number
// it takes (0 for a line that takes none). A record's payload goes to the archive after the line
// that announces it, so the archive is always at the record last printed about.
//
// `buffer` holds one payload, or one piece of it, at a time, for the whole walk.
template <class Archive, class Print>
void WalkRecords(CAbstractFile& executable, const PatchContainer& container, Archive& archive,
                 CPayloadBuffer& buffer, Print&& print) {
    std::uint32_t failedCount = 0;
    for (std::uint32_t i = 0; i < container.RecordCount(); ++i) {
        const PatchRecord& record = container.records[i];
        if (record.dataSize == 0) {
            continue;
        }
        print(i, RUN_PROCESSING, record.entryIndex);
        CPatchPayload payload(executable, container.fileSize, record, buffer);
        const ReplaceResult replaced = archive.ReplaceEntry(record.entryIndex, payload);
        if (replaced) {
            print(i, RUN_DONE, 0u);
        } else if (replaced.Error().kind == ReplaceFailureKind::PayloadUnreadable) {
            print(i, RUN_PAYLOAD_UNREADABLE, 0u);
            return;
        } else {
            print(i, RUN_FAILED, 0u);
            ++failedCount;
        }
    }

    if (failedCount == 0) {
        print(container.RecordCount(), RUN_SUCCESS, 0u);
    } else {
        print(container.RecordCount(), RUN_PATCHES_FAILED, failedCount);
    }
}
