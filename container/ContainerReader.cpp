#include "ContainerReader.h"

#include <cstring>
#include <new>

bool LiesWithin(std::uint64_t position, std::uint64_t length, std::int64_t fileSize) {
    // Both come from 32-bit fields, so the sum cannot wrap.
    return length == 0 || (fileSize >= 0 && position + length <= static_cast<std::uint64_t>(fileSize));
}

const wchar_t* ContainerRefusal(ContainerStatus status) {
    switch (status) {
    case ContainerStatus::Ready:
        return nullptr;
    case ContainerStatus::CannotOpen:
        return L"Can't open patch data\n";
    case ContainerStatus::NoSignature:
        return L"Can't find patch data\n";
    case ContainerStatus::BadHeader:
        return L"Can't read patch header\n";
    case ContainerStatus::BadTable:
        return L"Can't read patch info\n";
    }
    return nullptr;
}

ContainerStatus ReadContainer(CAbstractFile& file, PatchContainer& container) {
    PatchTrailer& trailer = container.trailer;
    if (!file.SeekFromEnd(PATCH_SIGNATURE_SIZE) ||
        file.Read(trailer.signature, PATCH_SIGNATURE_SIZE) != PATCH_SIGNATURE_SIZE ||
        std::memcmp(trailer.signature, PATCH_SIGNATURE, PATCH_SIGNATURE_SIZE) != 0) {
        return ContainerStatus::NoSignature;
    }

    if (!file.SeekFromEnd(sizeof(PatchTrailer)) ||
        file.Read(&trailer, PATCH_TRAILER_HEAD_SIZE) != PATCH_TRAILER_HEAD_SIZE ||
        trailer.version != PATCH_VERSION) {
        return ContainerStatus::BadHeader;
    }
    container.fileSize = file.GetSize64();
    container.trailerPosition = static_cast<std::uint64_t>(container.fileSize) - sizeof(PatchTrailer);

    // The table is judged against the file before it is allocated, so no count can exhaust memory.
    const std::uint64_t tableBytes = std::uint64_t{trailer.recordCount} * sizeof(PatchRecord);
    if (trailer.recordCount >= PATCH_RECORD_LIMIT ||
        !LiesWithin(trailer.recordOffset, tableBytes, container.fileSize)) {
        return ContainerStatus::BadTable;
    }
    container.records.reset(new (std::nothrow) PatchRecord[trailer.recordCount]);
    if (!container.records || (tableBytes != 0 && !file.Seek64(trailer.recordOffset)) ||
        file.Read(container.records.get(), static_cast<std::uint32_t>(tableBytes)) != tableBytes) {
        container.records.reset();
        return ContainerStatus::BadTable;
    }
    return ContainerStatus::Ready;
}
