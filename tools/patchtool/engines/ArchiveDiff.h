#pragma once

#include "filesystem/FileSystem.h"
#include "tools/patchtool/commandline/ToolResult.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CDataArchive;

// What a patch must carry so that, applied to a copy of ORIGINAL, every entry and loose file reads
// as in MODIFIED. An entry's bytes are the bytes its record points at in the data file, as they are
// stored: a packed entry is compared as it lies, never unpacked, and an entry whose bytes are
// equal on both sides is unchanged whatever its packing.

// Where a payload's bytes lie in MODIFIED.
enum class PayloadOrigin {
    IndexEntry, // `number` is the position in the index, `offset` where its bytes start in the data file
    LooseFile,  // `number` is the resource number; the payload behind the file's header
};

struct DiffPayload {
    std::uint32_t entryNumber; // the patch entry number that reaches the entry
    PayloadOrigin origin;
    std::uint32_t number;
    std::uint64_t offset;
    std::uint32_t size;
};

struct ArchiveDiffResult {
    // What a patch cannot express, one per entry or loose file, each naming it. Any one of them
    // means no patch may be built.
    std::vector<ToolError> refusals;
    // Differences that the patch leaves alone because the bytes read the same.
    std::vector<std::string> notes;
    // In ascending entry number.
    std::vector<DiffPayload> payloads;
    // The index layout both archives share.
    std::size_t entryCount = 0;
};

// The names the messages use for the two archives, as the user gave them.
struct DiffNames {
    std::string original;
    std::string modified;
};

// Called now and then with the bytes compared so far and the bytes there are to compare.
using DiffProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Compares the archive sets in the folders `original` and `modified`, reading both through the
// archive code only and large entries in bounded pieces. Nothing is written. Fails when the
// comparison cannot be made: an archive that does not open, a read that fails.
Expected<ArchiveDiffResult> DiffArchives(CFileSystem& fileSystem, const std::wstring& original,
                                         const std::wstring& modified, const DiffNames& names,
                                         const DiffProgress& progress = {});

// Reads the payloads of a diff from MODIFIED while the patch is written.
class CDiffPayloadReader {
public:
    CDiffPayloadReader(CFileSystem& fileSystem, std::wstring modified);
    ~CDiffPayloadReader();
    CDiffPayloadReader(const CDiffPayloadReader&) = delete;
    CDiffPayloadReader& operator=(const CDiffPayloadReader&) = delete;

    // Reads `size` bytes of `payload` from `position` within it. Fails, naming the file, when they
    // cannot all be read, or MODIFIED no longer holds the payload the diff found (a loose file of
    // another size).
    Status Read(const DiffPayload& payload, std::uint64_t position, void* buffer, std::uint32_t size);

private:
    CFileSystem& fileSystem;
    std::wstring directory;
    std::unique_ptr<CDataArchive> archive;
    // The loose payload read last: a loose file is read whole, once for all its pieces.
    std::int64_t looseNumber = -1;
    std::unique_ptr<unsigned char[]> loosePayload;
};
