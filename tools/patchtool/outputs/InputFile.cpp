/*
 * Checks and opens the files a verb reads, turning each refusal into an error that names the path.
 * OpenInputFile builds on StatInputFile, and ReadExactly then reads from the handle it opened.
 */
#include "tools/patchtool/outputs/InputFile.h"

Expected<std::uint64_t> StatInputFile(CFileSystem& fileSystem, const std::wstring& path) {
    const FileStatus status = fileSystem.QueryFileStatus(path.c_str(), true);
    if (status.type == FileType::Missing) {
        return Cannot("read", path, status.error, {});
    }
    if (status.type == FileType::Directory) {
        return Cannot("read", path, {}, "it is a directory, not a file");
    }
    if (status.type != FileType::File) {
        return Cannot("read", path, {}, "it is not a regular file");
    }
    // A regular file can still come with an error, and its size is given only without one.
    if (status.error) {
        return Cannot("read", path, status.error, {});
    }
    return status.size;
}

Expected<InputFile> OpenInputFile(CFileSystem& fileSystem, const std::wstring& path) {
    // Checking first means a directory, device or named pipe is refused before it is opened;
    // opening a pipe could block.
    Expected<std::uint64_t> size = StatInputFile(fileSystem, path);
    if (!size) {
        return size.Error();
    }
    InputFile input;
    input.path = path;
    input.size = *size;
    ErrorOr<std::unique_ptr<CAbstractFile>> opened = fileSystem.OpenFile(path.c_str(), FILE_MODE_READ);
    if (!opened) {
        return Cannot("open", path, opened.Error(), "the file system refused it");
    }
    input.file = std::move(*opened);
    return input;
}

Status ReadExactly(InputFile& input, void* buffer, std::uint32_t size) {
    // A short read counts as a failure even when the system reports no error.
    if (const ErrorOr<std::uint32_t> read = input.file->Read(buffer, size); !read || *read != size) {
        return Cannot("read", input.path, ReasonOf(read), "it is shorter than it was when the work began");
    }
    return {};
}
