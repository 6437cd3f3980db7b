#pragma once

// The certificate table that signing a PE executable appends to its end, found through the
// security entry of the optional header's data directory. Only the headers on the way to that
// entry are read; the table itself is not.

#include "filesystem/AbstractFile.h"

#include <cstdint>
#include <optional>

// A certificate table: absolute file position of its first byte, and its length.
struct PeCertificateTable {
    std::uint64_t position = 0;
    std::uint64_t size = 0;
};

// The certificate table of `file`, a file of `fileSize` bytes, when it is a well-formed PE (DOS
// header, "PE\0\0", COFF header, a 32- or 64-bit optional header whose data directory holds the
// security entry) and that entry names a non-empty table that lies inside the file and ends exactly
// at its end; nothing otherwise. Fails when a positioning or a read fails, with its reason. Every
// read is judged against `fileSize` first, so none asks for bytes beyond the end. Leaves the
// position anywhere.
ErrorOr<std::optional<PeCertificateTable>> FindCertificateTable(CAbstractFile& file, std::int64_t fileSize);
