#pragma once

// What build and diff change in a Windows patcher as they copy it into a patch. A certificate
// table that signed the patcher is left out and the security entry cleared: it signed the patcher,
// and the patch is other bytes, so it would only make the patch look tampered with. The checksum
// field is zeroed, and filled in once the whole patch is written (CPeChecksum). The author's name
// and version for the patch go into the room the patcher keeps for them in its version strings.
// Nothing else of the patcher changes.

#include "filesystem/AbstractFile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// How the author names a patch; what is not given stays the patcher's own.
struct PatchIdentity {
    std::optional<std::u16string> name;    // FileDescription and ProductName
    std::optional<std::u16string> version; // FileVersion and ProductVersion, and the fixed numbers
    std::u16string fileName;               // OriginalFilename, written when either is given

    bool Given() const { return name || version; }
};

// "X.Y.Z" (one to four numbers up to 65535) as the version of a patch, or why not.
std::optional<std::string> CheckPatchVersion(const std::string& text);
// A name for a patch, or why not: some text, and no control characters.
std::optional<std::string> CheckPatchName(const std::string& text);

// Bytes put in place of the patcher's as it is copied.
struct ByteEdit {
    std::uint64_t position = 0;
    std::vector<unsigned char> bytes;
};

struct PatcherCopy {
    std::uint64_t length = 0;          // the patcher's bytes that start the patch
    std::uint64_t certificateSize = 0; // of the table left out, 0 for none
    std::optional<std::uint64_t> checksumPosition;
    std::vector<ByteEdit> edits; // each inside the first `length` bytes

    // Puts the edits into `piece`, the `size` bytes from `position` of the patcher.
    void Apply(std::uint64_t position, unsigned char* piece, std::uint32_t size) const;
};

// The copy of `patcher`, a PE patcher of `size` bytes that messages call `patcherName` (quoted),
// that starts a patch named by `identity`; false with `error` saying why not (the headers cannot be
// read, or a text does not fit the room the patcher has for it, with that room). Leaves the
// position anywhere.
bool PlanPeCopy(CAbstractFile& patcher, std::uint64_t size, const std::string& patcherName,
                const PatchIdentity& identity, PatcherCopy& copy, std::string& error);

// The checksum of a PE file as the system computes it: the file's 16-bit words summed with their
// carries folded back in, the checksum field counted as zero, plus the file's length. Fed the
// file's bytes in order, in pieces of any size.
class CPeChecksum {
public:
    void Add(const unsigned char* bytes, std::size_t size);
    std::uint32_t Value() const;

private:
    std::uint64_t sum = 0;
    std::uint64_t length = 0;
};
