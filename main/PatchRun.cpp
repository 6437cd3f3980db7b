#include "PatchRun.h"

#include "NativeFileSystem.h"
#include "PatchContainer.h"
#include "archive/DataArchive.h"
#include "filesystem/AbstractFile.h"
#include "filesystem/ExecutablePath.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

namespace {

// Values of the container decide these sizes, so running out of memory must not end the program:
// a null result is reported like a read that fell short.
template <typename T> std::unique_ptr<T[]> TryAllocate(std::uint64_t count) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

// True when `length` bytes from `position` can be read from the file; nothing is always readable.
// Both come from 32-bit fields, so the sum cannot wrap.
bool LiesWithin(std::uint64_t position, std::uint64_t length, std::int64_t fileSize) {
    return length == 0 || position + length <= static_cast<std::uint64_t>(fileSize);
}

} // namespace

void RunPatches() {
    RunPatchesFrom(GetExecutablePath().c_str());
}

// Acquires the executable, the record table, the archive and one payload at a time; each is a
// local declared in that order, so every way out releases them in reverse.
void RunPatchesFrom(const wchar_t* executablePath) {
    CNativeFileSystem fileSystem;
    const std::unique_ptr<CAbstractFile> executable =
        *executablePath == L'\0' ? nullptr : fileSystem.OpenFile(executablePath, FILE_MODE_READ);
    if (!executable) {
        std::wprintf(L"Can't open patch data\n");
        return;
    }

    PatchTrailer trailer{};
    executable->SeekFromEnd(PATCH_SIGNATURE_SIZE);
    if (executable->Read(trailer.signature, PATCH_SIGNATURE_SIZE) != PATCH_SIGNATURE_SIZE ||
        std::memcmp(trailer.signature, PATCH_SIGNATURE, PATCH_SIGNATURE_SIZE) != 0) {
        std::wprintf(L"Can't find patch data\n");
        return;
    }

    executable->SeekFromEnd(sizeof(PatchTrailer));
    if (executable->Read(&trailer, PATCH_TRAILER_HEAD_SIZE) != PATCH_TRAILER_HEAD_SIZE ||
        trailer.version != PATCH_VERSION) {
        std::wprintf(L"Can't read patch header\n");
        return;
    }

    const std::uint64_t tableBytes = std::uint64_t{trailer.recordCount} * sizeof(PatchRecord);
    const std::int64_t executableSize = executable->GetSize64();
    std::unique_ptr<PatchRecord[]> records;
    if (trailer.recordCount < PATCH_RECORD_LIMIT &&
        LiesWithin(trailer.recordOffset, tableBytes, executableSize)) {
        records = TryAllocate<PatchRecord>(trailer.recordCount);
    }
    if (records) {
        executable->Seek64(trailer.recordOffset);
    }
    if (!records || executable->Read(records.get(), static_cast<std::uint32_t>(tableBytes)) != tableBytes) {
        std::wprintf(L"Can't read patch info\n");
        return;
    }

    CDataArchive archive;
    if (!archive.Open()) {
        std::wprintf(L"Can't open %ls\n", ARCHIVE_DATA_FILE_NAME);
        return;
    }

    std::uint32_t failedCount = 0;
    for (std::uint32_t i = 0; i < trailer.recordCount; ++i) {
        const PatchRecord& record = records[i];
        if (record.dataSize == 0) {
            continue;
        }
        std::wprintf(L"Processing patch %u\n", record.entryIndex);

        std::unique_ptr<unsigned char[]> payload;
        if (LiesWithin(record.dataOffset, record.dataSize, executableSize)) {
            payload = TryAllocate<unsigned char>(record.dataSize);
        }
        if (payload) {
            executable->Seek64(record.dataOffset);
        }
        if (!payload || executable->Read(payload.get(), record.dataSize) != record.dataSize) {
            std::wprintf(L"Can't read patch data\n");
            return;
        }

        if (archive.ReplaceEntry(record.entryIndex, payload.get(), record.dataSize)) {
            std::wprintf(L"Done\n");
        } else {
            std::wprintf(L"Failed\n");
            ++failedCount;
        }
    }

    if (failedCount == 0) {
        std::wprintf(L"Success!\n");
    } else {
        std::wprintf(L"Patches failed: %u\n", failedCount);
    }
}
