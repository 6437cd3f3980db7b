#include "tools/patchtool/outputs/InputFile.h"

#include "filesystem/NativePath.h"

namespace fs = std::filesystem;

Expected<std::uint64_t> StatInputFile(const fs::path& path) {
    std::error_code statusError;
    const fs::file_status status = fs::status(path, statusError);
    if (statusError) {
        return Cannot("read", FromNativePath(path), statusError, {});
    }
    if (fs::is_directory(status)) {
        return Cannot("read", FromNativePath(path), {}, "it is a directory, not a file");
    }
    if (!fs::is_regular_file(status)) {
        return Cannot("read", FromNativePath(path), {}, "it is not a regular file");
    }
    std::error_code sizeError;
    const std::uintmax_t bytes = fs::file_size(path, sizeError);
    if (sizeError) {
        return Cannot("read", FromNativePath(path), sizeError, {});
    }
    return std::uint64_t{bytes};
}

Expected<InputFile> OpenInputFile(CFileSystem& fileSystem, const fs::path& path) {
    Expected<std::uint64_t> size = StatInputFile(path);
    if (!size) {
        return size.Error();
    }
    InputFile input;
    input.path = path;
    input.size = *size;
    const std::wstring name = FromNativePath(path);
    std::error_code reason;
    input.file = CallWithReason(reason, [&] { return fileSystem.OpenFile(name.c_str(), FILE_MODE_READ); });
    if (!input.file) {
        return Cannot("open", name, reason, "the file system refused it");
    }
    return input;
}

Status ReadExactly(InputFile& input, void* buffer, std::uint32_t size) {
    std::error_code reason;
    if (CallWithReason(reason, [&] { return input.file->Read(buffer, size); }) != size) {
        return Cannot("read", FromNativePath(input.path), reason,
                      "it is shorter than it was when the work began");
    }
    return {};
}
