#include "ContainerReader.h"

#include "PeCertificateTable.h"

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

// The first read of the checks that failed, with its reason. The checks go on after it as they do
// after bytes that do not hold, so a failed read stops them at the same check as bad bytes would;
// the failure then tells that the check's verdict is no judgement of the file's bytes.
class CFirstReadFailure {
public:
    // Whether `read` succeeded; the first that did not is kept.
    bool Passed(const ErrorOr<void>& read) {
        if (read) {
            return true;
        }
        Keep(read.Error());
        return false;
    }

    void Keep(const std::error_code& reason) {
        if (!failed) {
            failed = true;
            firstReason = reason;
        }
    }

    // The failure of a check that stopped at `status`.
    ContainerFailure Of(ContainerStatus status) const {
        return ContainerFailure{status, failed, firstReason};
    }

private:
    bool failed = false;
    std::error_code firstReason;
};

// The position just past the signature of a container that signing moved off the end of the file:
// the signature ends right before the certificate table, or before 1 to 7 zero bytes that lead up
// to it. No other place is looked at; the file is never searched. Nothing when the file is not a
// signed PE or the signature is not there. The signature holds no zero byte, so at most one of
// these places can match.
std::optional<std::uint64_t> FindSignatureBeforeCertificates(CAbstractFile& file, PatchContainer& container,
                                                             CFirstReadFailure& failure) {
    const ErrorOr<std::optional<PeCertificateTable>> table = FindCertificateTable(file, container.fileSize);
    if (!table) {
        failure.Keep(table.Error());
        return std::nullopt;
    }
    if (!*table) {
        return std::nullopt;
    }
    const std::uint64_t tablePosition = (*table)->position;
    unsigned char tail[PATCH_SIGNATURE_SIZE + SIGNING_PADDING_LIMIT];
    const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(tablePosition, sizeof(tail)));
    if (!failure.Passed(
            ReadInFullAt(file, static_cast<std::int64_t>(tablePosition - length), tail, length))) {
        return std::nullopt;
    }
    for (std::uint32_t padding = 0;
         padding <= SIGNING_PADDING_LIMIT && PATCH_SIGNATURE_SIZE + padding <= length; ++padding) {
        const unsigned char* signature = tail + length - padding - PATCH_SIGNATURE_SIZE;
        if (std::memcmp(signature, PATCH_SIGNATURE, PATCH_SIGNATURE_SIZE) == 0) {
            container.certificateSize = (*table)->size;
            std::memcpy(container.trailer.signature, signature, PATCH_SIGNATURE_SIZE);
            return tablePosition - padding;
        }
        if (signature[PATCH_SIGNATURE_SIZE - 1] != 0) {
            return std::nullopt; // the padding ends here, and no signature before it
        }
    }
    return std::nullopt;
}

// The checks of JudgeContainer on a file of `fileSize` bytes, in their order.
ContainerStatus CheckContainer(CAbstractFile& file, std::uint64_t fileSize, PatchContainer& container,
                               CFirstReadFailure& failure) {
    PatchTrailer& trailer = container.trailer;
    container.fileSize = static_cast<std::int64_t>(fileSize);
    const auto readAt = [&](std::uint64_t position, void* buffer, std::uint32_t size) {
        return failure.Passed(ReadInFullAt(file, static_cast<std::int64_t>(position), buffer, size));
    };
    if (fileSize >= PATCH_SIGNATURE_SIZE &&
        readAt(fileSize - PATCH_SIGNATURE_SIZE, trailer.signature, PATCH_SIGNATURE_SIZE) &&
        std::memcmp(trailer.signature, PATCH_SIGNATURE, PATCH_SIGNATURE_SIZE) == 0) {
        if (fileSize < sizeof(PatchTrailer) ||
            !readAt(fileSize - sizeof(PatchTrailer), &trailer, PATCH_TRAILER_HEAD_SIZE) ||
            trailer.version != PATCH_VERSION) {
            return ContainerStatus::BadHeader;
        }
        container.trailerPosition = static_cast<std::uint64_t>(container.fileSize) - sizeof(PatchTrailer);
        container.certificateSize = 0;
    } else {
        // A signed patch: the certificate table follows the container, whose positions stay as
        // they were written.
        const std::optional<std::uint64_t> signatureEnd =
            FindSignatureBeforeCertificates(file, container, failure);
        if (!signatureEnd) {
            return ContainerStatus::NoSignature;
        }
        if (*signatureEnd < sizeof(PatchTrailer) ||
            !readAt(*signatureEnd - sizeof(PatchTrailer), &trailer, PATCH_TRAILER_HEAD_SIZE) ||
            trailer.version != PATCH_VERSION) {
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
    if (!container.records || (tableBytes != 0 && !readAt(trailer.recordOffset, container.records.get(),
                                                          static_cast<std::uint32_t>(tableBytes)))) {
        container.records.reset();
        return ContainerStatus::BadTable;
    }
    return ContainerStatus::Ready;
}

} // namespace

ContainerResult JudgeContainer(CAbstractFile& file, PatchContainer& container) {
    const ErrorOr<std::int64_t> fileSize = file.GetSize64();
    if (!fileSize) {
        return ContainerFailure{ContainerStatus::NoSignature, true, fileSize.Error()};
    }
    CFirstReadFailure failure;
    const ContainerStatus status =
        CheckContainer(file, static_cast<std::uint64_t>(*fileSize), container, failure);
    if (status == ContainerStatus::Ready) {
        return {};
    }
    return failure.Of(status);
}

ContainerStatus ReadContainer(CAbstractFile& file, PatchContainer& container) {
    return StatusOf(JudgeContainer(file, container));
}
