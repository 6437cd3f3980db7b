#pragma once

#include "PatchContainer.h"
#include "filesystem/AbstractFile.h"
#include "filesystem/ErrorOr.h"

#include <cstdint>
#include <memory>
#include <system_error>

// How a container was judged, in the order of the checks: the first one that fails decides.
enum class ContainerStatus {
    Ready,
    CannotOpen,  // the file itself could not be opened
    NoSignature, // the trailer's signature is not there
    BadHeader,   // the trailer's head cannot be read or names another version
    BadTable,    // the record table cannot be read in full
    Damaged,     // the container's checksums fail (ReadCheckedContainer only)
};

// Why a container was not accepted: the check that stopped it, and whether that check could not read
// what it judges. A refusal with no failed read is a verdict on the bytes; one with a failed read
// says nothing of them, and reading again may find the container whole.
struct ContainerFailure {
    ContainerStatus status = ContainerStatus::CannotOpen; // never Ready
    bool readFailed = false;                              // a read or a positioning failed on the way
    std::error_code reason;                               // the system's reason for it, when it gave one
};
using ContainerResult = ErrorOr<void, ContainerFailure>;

// Ready for a container that passed, else the check that stopped it: the patcher's view, to which a
// read that failed counts as a refusal of the check it stopped.
ContainerStatus StatusOf(const ContainerResult& result);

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
// short. Every read lies within the file, whose size is told first, so a read that falls short or a
// positioning that is refused is a failed read (readFailed), never taken for bad content.
ContainerResult JudgeContainer(CAbstractFile& file, PatchContainer& container);
// JudgeContainer's verdict alone.
ContainerStatus ReadContainer(CAbstractFile& file, PatchContainer& container);

// True when `length` bytes from `position` lie inside a file of `fileSize` bytes; nothing always
// does. Judged before anything is allocated for them.
bool LiesWithin(std::uint64_t position, std::uint64_t length, std::int64_t fileSize);
