#pragma once

#include "filesystem/AbstractFile.h"
#include "filesystem/FileSystem.h"
#include "tools/patchtool/commandline/ToolResult.h"

#include <cstdint>
#include <memory>
#include <string>

// A regular file opened for reading through the file layer, with its size as the file system
// tells it, known before a byte is read.
struct InputFile {
    std::wstring path;
    std::unique_ptr<CAbstractFile> file;
    std::uint64_t size = 0;
};

// Checks that `path` names a regular file and opens it; or why not, naming the file: missing, not
// a regular file, or refused by the system.
Expected<InputFile> OpenInputFile(CFileSystem& fileSystem, const std::wstring& path);

// Only the checks of OpenInputFile, for files opened later: the file's size.
Expected<std::uint64_t> StatInputFile(CFileSystem& fileSystem, const std::wstring& path);

// Reads exactly `size` bytes from the current position, or says why not, naming the file.
Status ReadExactly(InputFile& input, void* buffer, std::uint32_t size);
