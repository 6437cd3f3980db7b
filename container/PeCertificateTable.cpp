/*
 * Finds the certificate table by letting LocatePeHeaders place the data directory, then reading
 * its security entry; unfit headers or entries give an empty optional, failed reads an error.
 */
#include "PeCertificateTable.h"

#include "PeHeaders.h"

ErrorOr<std::optional<PeCertificateTable>> FindCertificateTable(CAbstractFile& file, std::int64_t fileSize) {
    const ErrorOr<std::optional<PeHeaderPlaces>> places = LocatePeHeaders(file, fileSize);
    if (!places) {
        return places.Error();
    }
    if (!*places || (*places)->directoryCount <= PE_DIRECTORY_SECURITY) {
        return std::optional<PeCertificateTable>();
    }
    PeDataDirectory security{};
    const ErrorOr<bool> read =
        ReadPeBytes(file, fileSize, (*places)->directoryPosition + PE_DIRECTORY_SECURITY * sizeof(security),
                    &security, sizeof(security));
    if (!read) {
        return read.Error();
    }
    // Summed in 64 bits: 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits and could match a small
    // file's size.
    const std::uint64_t end = std::uint64_t{security.virtualAddress} + security.size;
    if (!*read || security.size == 0 || end != static_cast<std::uint64_t>(fileSize)) {
        return std::optional<PeCertificateTable>();
    }
    return std::optional<PeCertificateTable>(PeCertificateTable{security.virtualAddress, security.size});
}
