#include "PatchRun.h"

#include "NativeFileSystem.h"
#include "RunMessages.h"
#include "archive/DataArchive.h"
#include "container/PayloadBuffer.h"
#include "filesystem/ExecutablePath.h"

#include <cstdio>
#include <cwchar>
#include <memory>

void RunPatches() {
    RunPatchesFrom(GetExecutablePath().c_str());
}

// Acquires the executable, the record table, the archive and one payload at a time; each is a
// local declared in that order, so every way out releases them in reverse.
void RunPatchesFrom(const wchar_t* executablePath) {
    CNativeFileSystem fileSystem;
    const std::unique_ptr<CAbstractFile> executable =
        *executablePath == L'\0' ? nullptr : fileSystem.OpenFile(executablePath, FILE_MODE_READ);
    PatchContainer container;
    const ContainerStatus status =
        executable ? ReadContainer(*executable, container) : ContainerStatus::CannotOpen;
    if (status != ContainerStatus::Ready) {
        std::wprintf(L"%ls", ContainerRefusal(status));
        return;
    }
    ApplyRecords(*executable, container);
}

void ApplyRecords(CAbstractFile& executable, const PatchContainer& container) {
    CDataArchive archive;
    if (!archive.Open()) {
        std::wprintf(RUN_ARCHIVE_REFUSED, ARCHIVE_DATA_FILE_NAME);
        return;
    }

    std::uint32_t failedCount = 0;
    for (std::uint32_t i = 0; i < container.RecordCount(); ++i) {
        const PatchRecord& record = container.records[i];
        if (record.dataSize == 0) {
            continue;
        }
        std::wprintf(RUN_PROCESSING, record.entryIndex);

        CPayloadBuffer payload;
        if (!payload.Load(executable, container.fileSize, record)) {
            std::wprintf(RUN_PAYLOAD_UNREADABLE);
            return;
        }
        if (archive.ReplaceEntry(record.entryIndex, payload.Data(), record.dataSize)) {
            std::wprintf(RUN_DONE);
        } else {
            std::wprintf(RUN_FAILED);
            ++failedCount;
        }
    }

    if (failedCount == 0) {
        std::wprintf(RUN_SUCCESS);
    } else {
        std::wprintf(RUN_PATCHES_FAILED, failedCount);
    }
}
