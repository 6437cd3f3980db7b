#include "PatchRun.h"

#include "NativeFileSystem.h"
#include "RecordWalk.h"
#include "RunMessages.h"
#include "RunOutput.h"
#include "archive/DataArchive.h"
#include "container/ChecksumBlock.h"
#include "filesystem/ExecutablePath.h"

#include <memory>

void RunPatches() {
    RunPatchesFrom(GetExecutablePath().c_str());
}

// Acquires the executable, the record table, the archive and the payload buffer; each is a local
// declared in that order, so every way out releases them in reverse.
void RunPatchesFrom(const wchar_t* executablePath) {
    // The one file system of the run: everything below takes it from here.
    CNativeFileSystem fileSystem;
    const std::unique_ptr<CAbstractFile> executable =
        *executablePath == L'\0' ? nullptr : FileOrNull(fileSystem.OpenFile(executablePath, FILE_MODE_READ));
    PatchContainer container;
    // The check and the walk read the payloads through the same buffer and read-ahead window.
    CPayloadBuffer buffer;
    // A patch whose checksums fail is refused here, before the archive is opened for writing.
    const ContainerStatus status =
        executable ? ReadCheckedContainer(*executable, container, buffer) : ContainerStatus::CannotOpen;
    if (status != ContainerStatus::Ready) {
        PrintRunMessage(L"%ls", ContainerRefusal(status));
        return;
    }
    ApplyRecords(fileSystem, *executable, container, buffer);
}

void ApplyRecords(CFileSystem& fileSystem, CAbstractFile& executable, const PatchContainer& container) {
    CPayloadBuffer buffer;
    ApplyRecords(fileSystem, executable, container, buffer);
}

void ApplyRecords(CFileSystem& fileSystem, CAbstractFile& executable, const PatchContainer& container,
                  CPayloadBuffer& buffer) {
    CDataArchive archive(fileSystem);
    if (!archive.Open()) {
        PrintRunMessage(RUN_ARCHIVE_REFUSED, ARCHIVE_DATA_FILE_NAME);
        return;
    }

    WalkRecords(
        executable, container, archive, buffer,
        [](std::uint32_t, const wchar_t* format, std::uint32_t value) { PrintRunMessage(format, value); });
}
