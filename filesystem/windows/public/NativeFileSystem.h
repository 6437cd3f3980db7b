#pragma once

// The one header of the platform's file layer that code above the layer sees: the build puts this
// folder, and no other of the platform's, on that code's include path.
#include "filesystem/FileSystem.h"

// Opens files with the Win32 API. Holds no state.
class CFileSystem_Windows : public CFileSystem {
public:
    ErrorOr<std::unique_ptr<CAbstractFile>> OpenFile(const wchar_t* path, std::uint32_t flags) override;
    ErrorOr<void> RemoveFile(const wchar_t* path) override;
    ErrorOr<void> SyncDirectory(const wchar_t* directory) override;
    ErrorOr<void> MakeDirectory(const wchar_t* path) override;
    ErrorOr<void> MakeDirectories(const wchar_t* path) override;
    ErrorOr<void> MoveReplacing(const wchar_t* from, const wchar_t* to) override;
    MoveResult MoveIfNameFree(const wchar_t* from, const wchar_t* to) override;
    MoveResult LinkIfNameFree(const wchar_t* from, const wchar_t* to) override;
    ErrorOr<FreeSpace> QueryFreeSpace(const wchar_t* directory) override;
    ErrorOr<VolumeType> QueryVolumeType(const wchar_t* directory) override;
    ErrorOr<std::vector<std::wstring>> ListDirectory(const wchar_t* directory) override;
    ErrorOr<void> MayWrite(const wchar_t* path) override;
    FileStatus QueryFileStatus(const wchar_t* path, bool followLinks) override;
    ErrorOr<FileIdentity> QueryFileIdentity(const wchar_t* path) override;
    ErrorOr<std::wstring> ResolvePath(const wchar_t* path) override;
    ErrorOr<std::wstring> AbsolutePath(const wchar_t* path) override;
};

using CNativeFileSystem = CFileSystem_Windows;

// The separator that the system puts between the components of the paths it builds itself.
constexpr wchar_t NATIVE_PATH_SEPARATOR = L'\\';
