#pragma once

#include "PatchContainer.h"
#include "filesystem/AbstractFile.h"

#include <cstdint>
#include <memory>

// How a container was judged, in the order of the checks: the first one that fails decides.
enum class ContainerStatus {
    Ready,
    CannotOpen,  // the file itself could not be opened
    NoSignature, // the trailer's signature is not there
    BadHeader,   // the trailer's head cannot be read or names another version
    BadTable,    // the record table cannot be read in full
    Damaged,     // the container's checksums fail (ReadCheckedContainer only)
};

// The patcher's one line for a refused container, with its line break; null for Ready.
const wchar_t* ContainerRefusal(ContainerStatus status);

// A container that passed every check: the trailer, the whole record table, and where they lie.
struct PatchContainer {
    PatchTrailer trailer{};
    std::unique_ptr<PatchRecord[]> records;
    std::int64_t fileSize = 0;         // of the file that carries the container
    std::uint64_t trailerPosition = 0; // absolute position of the trailer's first byte
    // Length of the certificate table that signing placed after the container; 0 when unsigned.
    std::uint64_t certificateSize = 0;

    std::uint32_t RecordCount() const { return trailer.recordCount; }
};

// Finds the trailer and checks the container in the patcher's order: the signature, then the head,
// then the record table, which it reads whole. The trailer is the last 24 bytes of `file`; only when
// those do not end in the signature, and `file` is a PE whose certificate table ends the file (a
// signed patch), is it looked for right before that table or before up to 7 zero bytes of padding
// there. `container` is complete only on Ready. A positioning that fails counts as a read that fell
// short.
ContainerStatus ReadContainer(CAbstractFile& file, PatchContainer& container);

// True when `length` bytes from `position` lie inside a file of `fileSize` bytes; nothing always
// does. Judged before anything is allocated for them.
bool LiesWithin(std::uint64_t position, std::uint64_t length, std::int64_t fileSize);
