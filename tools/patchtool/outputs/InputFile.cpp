#include "tools/patchtool/outputs/InputFile.h"

#include "filesystem/NativePath.h"
#include "filesystem/SystemError.h"
#include "tools/patchtool/commandline/Report.h"

namespace fs = std::filesystem;

bool StatInputFile(const fs::path& path, std::uint64_t& size, std::string& error) {
    std::error_code statusError;
    const fs::file_status status = fs::status(path, statusError);
    if (statusError) {
        error = SystemFailure("read", path, statusError);
        return false;
    }
    if (fs::is_directory(status)) {
        error = "cannot read " + Quoted(path) + ": it is a directory, not a file";
        return false;
    }
    if (!fs::is_regular_file(status)) {
        error = "cannot read " + Quoted(path) + ": it is not a regular file";
        return false;
    }
    std::error_code sizeError;
    const std::uintmax_t bytes = fs::file_size(path, sizeError);
    if (sizeError) {
        error = SystemFailure("read", path, sizeError);
        return false;
    }
    size = bytes;
    return true;
}

bool OpenInputFile(CFileSystem& fileSystem, const fs::path& path, InputFile& input, std::string& error) {
    if (!StatInputFile(path, input.size, error)) {
        return false;
    }
    ClearLastSystemError();
    input.file = fileSystem.OpenFile(FromNativePath(path).c_str(), FILE_MODE_READ);
    if (!input.file) {
        error = SystemFailure("open", path, "the file system refused it");
        return false;
    }
    input.path = path;
    return true;
}

bool ReadExactly(InputFile& input, void* buffer, std::uint32_t size, std::string& error) {
    ClearLastSystemError();
    if (input.file->Read(buffer, size) != size) {
        error = SystemFailure("read", input.path, "it is shorter than it was when the work began");
        return false;
    }
    return true;
}
