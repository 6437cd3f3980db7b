#include "PeCertificateTable.h"

#include "PeHeaders.h"

std::optional<PeCertificateTable> FindCertificateTable(CAbstractFile& file, std::int64_t fileSize) {
    const std::optional<PeHeaderPlaces> places = LocatePeHeaders(file, fileSize);
    PeDataDirectory security{};
    if (!places || places->directoryCount <= PE_DIRECTORY_SECURITY ||
        !ReadPeBytes(file, fileSize, places->directoryPosition + PE_DIRECTORY_SECURITY * sizeof(security),
                     &security, sizeof(security))) {
        return std::nullopt;
    }
    const std::uint64_t end = std::uint64_t{security.virtualAddress} + security.size;
    if (security.size == 0 || end != static_cast<std::uint64_t>(fileSize)) {
        return std::nullopt;
    }
    return PeCertificateTable{security.virtualAddress, security.size};
}
