#pragma once

#include "filesystem/FileSystem.h"

// Opens files with POSIX calls. Holds no state.
class CFileSystem_Posix : public CFileSystem {
public:
    std::unique_ptr<CAbstractFile> OpenFile(const wchar_t* path, std::uint32_t flags) override;
    bool RemoveFile(const wchar_t* path) override;
    bool MakeDirectory(const wchar_t* path) override;
};
