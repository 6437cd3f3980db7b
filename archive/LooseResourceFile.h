#pragma once

#include "ArchivePath.h"
#include "filesystem/AbstractFile.h"
#include "filesystem/ErrorOr.h"
#include "filesystem/FileSystem.h"

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

static_assert(std::endian::native == std::endian::little, "the header is written in the file's layout");

// A loose resource file is this header, the payload, and zero bytes up to a multiple of 128. The
// header describes the payload as chunks of LOOSE_CHUNK_SIZE bytes, the last one possibly shorter.
constexpr std::uint32_t LOOSE_FILE_MAGIC = 0x0231707A;
constexpr std::uint32_t LOOSE_CHUNK_SIZE = 0x40000;
constexpr std::uint32_t LOOSE_CHUNK_SLOTS = 508;
constexpr std::uint32_t LOOSE_CHUNK_LIMIT = LOOSE_CHUNK_SLOTS - 1; // the last slot always stays zero
constexpr std::uint32_t LOOSE_FILE_ALIGNMENT = 128;
// Resource numbers 0 to LOOSE_RESOURCE_COUNT - 1 name the files D00000.bin to D01507.bin.
constexpr std::uint32_t LOOSE_RESOURCE_COUNT = 1508;

struct LooseFileHeader {
    std::uint32_t magic;
    std::uint32_t totalSize; // payload length
    std::uint32_t chunkSize;
    std::uint32_t chunkCount;
    std::uint32_t chunkTable[LOOSE_CHUNK_SLOTS]; // bytes in each chunk; zero past chunkCount
};

static_assert(sizeof(LooseFileHeader) == 2048 && std::is_trivially_copyable_v<LooseFileHeader>);

// The header for a payload of `payloadSize` bytes; false when it needs more chunks than allowed.
bool BuildLooseFileHeader(std::uint32_t payloadSize, LooseFileHeader& header);

// The length of the file that holds a payload of `payloadSize` bytes: header, payload, zero fill.
std::uint64_t LooseFileLength(std::uint32_t payloadSize);

// What overwriting a loose file does to it: the whole file is written from its start and then cut
// to its new length, so old bytes past the new contents go.
struct LooseFileWrite {
    std::uint64_t lengthBefore;
    std::uint64_t lengthAfter;

    std::uint64_t BytesWritten() const { return lengthAfter; }
    // The space the file takes beyond what it took before.
    std::uint64_t Growth() const { return lengthAfter > lengthBefore ? lengthAfter - lengthBefore : 0; }
};

// Overwriting a loose file that is `lengthBefore` bytes long with a payload of `payloadSize` bytes.
inline LooseFileWrite PlaceLooseFile(std::uint64_t lengthBefore, std::uint32_t payloadSize) {
    return LooseFileWrite{lengthBefore, LooseFileLength(payloadSize)};
}

// "D%05d.bin" of the resource number.
std::wstring LooseFileName(std::uint32_t resourceNumber);

// The loose file of `resourceNumber` as the resource folder finds it.
FoundName FindLooseFile(const CSetFolder& resources, std::uint32_t resourceNumber);

// Each function opens the file through the `fileSystem` it is given, and finds its name whatever
// its case (OpenSetFile).

// Opens the existing loose file of `resourceNumber` in `directory` the way a replacement does: for
// writing only, never creating it and never cutting it; the open's failure when it cannot be opened so.
ErrorOr<std::unique_ptr<CAbstractFile>>
OpenLooseFileForWriting(CFileSystem& fileSystem, const std::wstring& directory, std::uint32_t resourceNumber);

// Overwrites the existing loose file of `resourceNumber` in `directory` with the payload; never
// creates a file. Succeeds when the whole file was written and cut to its new length, else fails with
// the system's reason for the call that failed. `zeroSlack` zero bytes behind the payload in the
// caller's memory let the zero fill go out with it in one write.
ErrorOr<void> WriteLooseFile(CFileSystem& fileSystem, const std::wstring& directory,
                             std::uint32_t resourceNumber, const void* payload, std::uint32_t payloadSize,
                             std::uint32_t zeroSlack = 0);

// A loose resource file as it lies on disk.
struct LooseFileContents {
    LooseFileHeader header{};
    std::int64_t fileSize = 0;
    // The header is exactly the one written for its payload size, and the whole payload is there.
    bool wellFormed = false;
    std::unique_ptr<unsigned char[]> payload; // header.totalSize bytes, when well-formed
};

// Reads the loose file of `resourceNumber` in `directory`, and its payload when the file is
// well-formed; nothing is ever written. The file's size is told first, so every read lies within it:
// true when the file holds a whole header, false when it is shorter than one (a verdict on its
// bytes), and the system's reason when the file cannot be opened for reading, its size cannot be
// told or a read fails.
ErrorOr<bool> ExamineLooseFile(CFileSystem& fileSystem, const std::wstring& directory,
                               std::uint32_t resourceNumber, LooseFileContents& contents);
// ExamineLooseFile, where a file that cannot be read counts as one shorter than its header: false.
bool ReadLooseFile(CFileSystem& fileSystem, const std::wstring& directory, std::uint32_t resourceNumber,
                   LooseFileContents& contents);
