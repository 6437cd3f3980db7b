#include "ContainerReader.h"

#include "PeCertificateTable.h"
#include "ReadFailureWatch.h"
#include "filesystem/SystemError.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

bool LiesWithin(std::uint64_t position, std::uint64_t length, std::int64_t fileSize) {
    // Both come from 32-bit fields, so the sum cannot wrap.
    return length == 0 || (fileSize >= 0 && position + length <= static_cast<std::uint64_t>(fileSize));
}

ContainerStatus StatusOf(const ContainerResult& result) {
    return result ? ContainerStatus::Ready : result.Error().status;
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
    case ContainerStatus::Damaged:
        return L"Can't read patch data\n"; // what an unreadable payload says: the patch is not whole
    }
    return nullptr;
}

namespace {

// Alignment padding that signing may place between the container and its certificate table.
constexpr std::uint32_t SIGNING_PADDING_LIMIT = 7;

// The position just past the signature of a container that signing moved off the end of the file:
// the signature ends right before the certificate table, or before 1 to 7 zero bytes that lead up
// to it. No other place is looked at; the file is never searched. Nothing when the file is not a
// signed PE or the signature is not there. The signature holds no zero byte, so at most one of
// these places can match.
std::optional<std::uint64_t> FindSignatureBeforeCertificates(CAbstractFile& file, PatchContainer& container) {
    const std::optional<PeCertificateTable> table = FindCertificateTable(file, container.fileSize);
    if (!table) {
        return std::nullopt;
    }
    unsigned char tail[PATCH_SIGNATURE_SIZE + SIGNING_PADDING_LIMIT];
    const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(table->position, sizeof(tail)));
    if (!file.Seek64(static_cast<std::int64_t>(table->position - length)) ||
        !ReadInFull(file, tail, length)) {
        return std::nullopt;
    }
    for (std::uint32_t padding = 0;
         padding <= SIGNING_PADDING_LIMIT && PATCH_SIGNATURE_SIZE + padding <= length; ++padding) {
        const unsigned char* signature = tail + length - padding - PATCH_SIGNATURE_SIZE;
        if (std::memcmp(signature, PATCH_SIGNATURE, PATCH_SIGNATURE_SIZE) == 0) {
            container.certificateSize = table->size;
            std::memcpy(container.trailer.signature, signature, PATCH_SIGNATURE_SIZE);
            return table->position - padding;
        }
        if (signature[PATCH_SIGNATURE_SIZE - 1] != 0) {
            return std::nullopt; // the padding ends here, and no signature before it
        }
    }
    return std::nullopt;
}

// The checks of JudgeContainer on a file of `fileSize` bytes, in their order.
ContainerStatus CheckContainer(CAbstractFile& file, std::uint64_t fileSize, PatchContainer& container) {
    PatchTrailer& trailer = container.trailer;
    container.fileSize = static_cast<std::int64_t>(fileSize);
    if (fileSize >= PATCH_SIGNATURE_SIZE && file.SeekFromEnd(PATCH_SIGNATURE_SIZE) &&
        ReadInFull(file, trailer.signature, PATCH_SIGNATURE_SIZE) &&
        std::memcmp(trailer.signature, PATCH_SIGNATURE, PATCH_SIGNATURE_SIZE) == 0) {
        if (fileSize < sizeof(PatchTrailer) || !file.SeekFromEnd(sizeof(PatchTrailer)) ||
            !ReadInFull(file, &trailer, PATCH_TRAILER_HEAD_SIZE) || trailer.version != PATCH_VERSION) {
            return ContainerStatus::BadHeader;
        }
        container.trailerPosition = static_cast<std::uint64_t>(container.fileSize) - sizeof(PatchTrailer);
        container.certificateSize = 0;
    } else {
        // A signed patch: the certificate table follows the container, whose positions stay as
        // they were written.
        const std::optional<std::uint64_t> signatureEnd = FindSignatureBeforeCertificates(file, container);
        if (!signatureEnd) {
            return ContainerStatus::NoSignature;
        }
        if (*signatureEnd < sizeof(PatchTrailer) ||
            !file.Seek64(static_cast<std::int64_t>(*signatureEnd - sizeof(PatchTrailer))) ||
            !ReadInFull(file, &trailer, PATCH_TRAILER_HEAD_SIZE) || trailer.version != PATCH_VERSION) {
            return ContainerStatus::BadHeader;
        }
        container.trailerPosition = *signatureEnd - sizeof(PatchTrailer);
    }

    // The table is judged against the file before it is allocated, so no count can exhaust memory.
    const std::uint64_t tableBytes = std::uint64_t{trailer.recordCount} * sizeof(PatchRecord);
    if (trailer.recordCount >= PATCH_RECORD_LIMIT ||
        !LiesWithin(trailer.recordOffset, tableBytes, container.fileSize)) {
        return ContainerStatus::BadTable;
    }
    container.records.reset(new (std::nothrow) PatchRecord[trailer.recordCount]);
    if (!container.records || (tableBytes != 0 && !file.Seek64(trailer.recordOffset)) ||
        !ReadInFull(file, container.records.get(), static_cast<std::uint32_t>(tableBytes))) {
        container.records.reset();
        return ContainerStatus::BadTable;
    }
    return ContainerStatus::Ready;
}

} // namespace

ContainerResult JudgeContainer(CAbstractFile& file, PatchContainer& container) {
    std::uint64_t fileSize = 0;
    if (!TellFileSize(file, fileSize) || fileSize > static_cast<std::uint64_t>(INT64_MAX)) {
        return ContainerFailure{ContainerStatus::NoSignature, true, LastSystemError()};
    }
    CReadFailureWatch watched(file);
    const ContainerStatus status = CheckContainer(watched, fileSize, container);
    if (status == ContainerStatus::Ready) {
        return {};
    }
    return ContainerFailure{status, watched.Failed(), watched.Reason()};
}

ContainerStatus ReadContainer(CAbstractFile& file, PatchContainer& container) {
    return StatusOf(JudgeContainer(file, container));
}
