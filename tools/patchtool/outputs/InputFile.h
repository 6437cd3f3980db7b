#pragma once

#include "filesystem/AbstractFile.h"
#include "filesystem/FileSystem.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

// A regular file opened for reading through the file layer, with its size as the file system
// tells it, known before a byte is read.
struct InputFile {
    std::filesystem::path path;
    std::unique_ptr<CAbstractFile> file;
    std::uint64_t size = 0;
};

// Checks that `path` names a regular file and opens it. False with `error` naming the file and
// the reason: missing, not a regular file, or refused by the system.
bool OpenInputFile(CFileSystem& fileSystem, const std::filesystem::path& path, InputFile& input,
                   std::string& error);

// Only the checks of OpenInputFile and the size, for files opened later.
bool StatInputFile(const std::filesystem::path& path, std::uint64_t& size, std::string& error);

// Reads exactly `size` bytes from the current position. False with `error` naming the file.
bool ReadExactly(InputFile& input, void* buffer, std::uint32_t size, std::string& error);
