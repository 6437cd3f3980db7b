#include "LooseResourceFile.h"

#include "ArchivePath.h"
#include "filesystem/AbstractFile.h"

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <new>
#include <system_error>
#include <utility>

bool BuildLooseFileHeader(std::uint32_t payloadSize, LooseFileHeader& header) {
    // In 64 bits, so that a payload near 4 GiB cannot wrap to a small chunk count.
    const std::uint64_t chunkCount = (std::uint64_t{payloadSize} + LOOSE_CHUNK_SIZE - 1) / LOOSE_CHUNK_SIZE;
    if (chunkCount > LOOSE_CHUNK_LIMIT) {
        return false;
    }
    header = LooseFileHeader{};
    header.magic = LOOSE_FILE_MAGIC;
    header.totalSize = payloadSize;
    header.chunkSize = LOOSE_CHUNK_SIZE;
    header.chunkCount = static_cast<std::uint32_t>(chunkCount);
    std::uint32_t left = payloadSize;
    for (std::uint32_t i = 0; i < header.chunkCount; ++i) {
        header.chunkTable[i] = left < LOOSE_CHUNK_SIZE ? left : LOOSE_CHUNK_SIZE;
        left -= header.chunkTable[i];
    }
    return true;
}

std::uint64_t LooseFileLength(std::uint32_t payloadSize) {
    const std::uint64_t end = sizeof(LooseFileHeader) + std::uint64_t{payloadSize};
    return (end + LOOSE_FILE_ALIGNMENT - 1) / LOOSE_FILE_ALIGNMENT * LOOSE_FILE_ALIGNMENT;
}

std::wstring LooseFileName(std::uint32_t resourceNumber) {
    wchar_t name[16] = {};
    std::swprintf(name, sizeof(name) / sizeof(name[0]), L"D%05u.bin", resourceNumber);
    return name;
}

FoundName FindLooseFile(const CSetFolder& resources, std::uint32_t resourceNumber) {
    return resources.Find(LooseFileName(resourceNumber).c_str());
}

ErrorOr<std::unique_ptr<CAbstractFile>> OpenLooseFileForWriting(CFileSystem& fileSystem,
                                                                const std::wstring& directory,
                                                                std::uint32_t resourceNumber) {
    std::wstring path;
    // Only an existing file opens: the set's loose files are never created here.
    return OpenSetFile(fileSystem, directory, LooseFileName(resourceNumber).c_str(), FILE_MODE_WRITE, path);
}

ErrorOr<void> WriteLooseFile(CFileSystem& fileSystem, const std::wstring& directory,
                             std::uint32_t resourceNumber, const void* payload, std::uint32_t payloadSize,
                             std::uint32_t zeroSlack) {
    ErrorOr<std::unique_ptr<CAbstractFile>> opened =
        OpenLooseFileForWriting(fileSystem, directory, resourceNumber);
    if (!opened) {
        return opened.Error();
    }
    const std::unique_ptr<CAbstractFile> file = std::move(*opened);
    // A payload no header can describe is refused, with no reason of the system's.
    LooseFileHeader header;
    if (!BuildLooseFileHeader(payloadSize, header)) {
        return std::error_code();
    }
    const std::uint64_t length = LooseFileLength(payloadSize);
    // The space of a file that grows is claimed before its first byte changes: a disk too full for
    // it fails the payload with the file as it was, rather than with a new header over old bytes.
    if (ErrorOr<void> claimed = file->ClaimSize64(static_cast<std::int64_t>(length)); !claimed) {
        return claimed;
    }
    const auto fill = static_cast<std::uint32_t>(length - sizeof(header) - payloadSize);
    // The header, the payload and the fill, each in turn; a write that falls short leaves what it
    // wrote, so the fill riding with the payload changes no byte of the outcome.
    const std::uint32_t fillWithPayload = fill <= zeroSlack ? fill : 0;
    const std::uint32_t payloadWrite = payloadSize + fillWithPayload;
    static constexpr unsigned char zeros[LOOSE_FILE_ALIGNMENT] = {};
    const std::uint32_t fillLeft = fill - fillWithPayload;
    // A new file object is positioned at the start, where the header goes.
    for (const auto& [bytes, size] : {std::pair<const void*, std::uint32_t>{&header, sizeof(header)},
                                      {payload, payloadWrite},
                                      {zeros, fillLeft}}) {
        if (const ErrorOr<void> written = file->Write(bytes, size); !written) {
            return written;
        }
    }
    // Old bytes beyond the new contents must go; a file left longer is not the file described.
    return file->SetSize(static_cast<std::uint32_t>(length));
}

ErrorOr<bool> ExamineLooseFile(CFileSystem& fileSystem, const std::wstring& directory,
                               std::uint32_t resourceNumber, LooseFileContents& contents) {
    std::wstring path;
    ErrorOr<std::unique_ptr<CAbstractFile>> opened =
        OpenSetFile(fileSystem, directory, LooseFileName(resourceNumber).c_str(), FILE_MODE_READ, path);
    if (!opened) {
        return opened.Error();
    }
    const std::unique_ptr<CAbstractFile> file = std::move(*opened);
    contents = LooseFileContents{};
    const ErrorOr<std::int64_t> fileSize = file->GetSize64();
    if (!fileSize) {
        return fileSize.Error();
    }
    contents.fileSize = *fileSize;
    if (contents.fileSize < static_cast<std::int64_t>(sizeof(contents.header))) {
        return false;
    }
    if (const ErrorOr<std::uint32_t> read = file->Read(&contents.header, sizeof(contents.header));
        !read || *read != sizeof(contents.header)) {
        return ReasonOf(read);
    }
    const std::uint32_t payloadSize = contents.header.totalSize;
    LooseFileHeader expected;
    if (!BuildLooseFileHeader(payloadSize, expected) ||
        std::memcmp(&expected, &contents.header, sizeof(expected)) != 0 ||
        contents.fileSize < static_cast<std::int64_t>(sizeof(LooseFileHeader) + std::uint64_t{payloadSize})) {
        return true; // read, but not a file this system describes
    }
    contents.payload.reset(new (std::nothrow) unsigned char[payloadSize]);
    if (!contents.payload) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
    if (const ErrorOr<std::uint32_t> read = file->Read(contents.payload.get(), payloadSize);
        !read || *read != payloadSize) {
        contents.payload.reset();
        return ReasonOf(read);
    }
    contents.wellFormed = true;
    return true;
}

bool ReadLooseFile(CFileSystem& fileSystem, const std::wstring& directory, std::uint32_t resourceNumber,
                   LooseFileContents& contents) {
    const ErrorOr<bool> examined = ExamineLooseFile(fileSystem, directory, resourceNumber, contents);
    return examined && *examined;
}
