#include "NativeFileSystem.h"

#include "DiskFile_Windows.h"
#include "filesystem/SystemError.h"

#include <string>
#include <utility>
#include <vector>
#include <windows.h>

static_assert(sizeof(wchar_t) == 2, "wide strings on this platform are UTF-16");

namespace {

DWORD Access(std::uint32_t flags) {
    switch (flags & FILE_MODE_ACCESS_MASK) {
    case FILE_MODE_READ:
        return GENERIC_READ;
    case FILE_MODE_WRITE:
        return GENERIC_WRITE;
    case FILE_MODE_READWRITE:
        return GENERIC_READ | GENERIC_WRITE;
    default:
        return 0;
    }
}

DWORD Disposition(std::uint32_t flags) {
    if ((flags & FILE_MODE_CREATE) == 0) {
        return OPEN_EXISTING;
    }
    if ((flags & FILE_MODE_NEW) != 0) {
        return CREATE_NEW;
    }
    return (flags & FILE_MODE_KEEP) != 0 ? OPEN_ALWAYS : CREATE_ALWAYS;
}

} // namespace

ErrorOr<std::unique_ptr<CAbstractFile>> CFileSystem_Windows::OpenFile(const wchar_t* path,
                                                                      std::uint32_t flags) {
    const DWORD access = Access(flags);
    if (path == nullptr || access == 0) {
        return InvalidPath();
    }
    SECURITY_ATTRIBUTES security{};
    security.nLength = sizeof(security);
    security.lpSecurityDescriptor = nullptr;
    security.bInheritHandle = TRUE;
    const HANDLE handle = CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &security,
                                      Disposition(flags), FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return LastSystemError();
    }
    auto file = std::make_unique<CDiskFile_Windows>(handle);
    file->SetInfo(CFileInfo_Default(path));
    file->fileSystem = this;
    return std::unique_ptr<CAbstractFile>(std::move(file));
}

// A null path never reaches the platform, whose calls leave it undefined.
ErrorOr<void> CFileSystem_Windows::RemoveFile(const wchar_t* path) {
    if (path == nullptr) {
        return InvalidPath();
    }
    return OutcomeOfCall(DeleteFileW(path) != FALSE);
}

// Windows offers no sync of a directory: FlushFileBuffers is documented for files and volumes, a
// directory handle is refused or answered without a documented effect, and a volume's flush needs
// an administrator. NTFS records a rename in its journal, so after a power cut the folder holds the
// old name or the new one, each with whole bytes once the file was synced; when the new name
// reaches the disk is the file system's to decide. So only the folder is checked to be there.
ErrorOr<void> CFileSystem_Windows::SyncDirectory(const wchar_t* directory) {
    if (directory == nullptr) {
        return InvalidPath();
    }
    const DWORD attributes = GetFileAttributesW(*directory == L'\0' ? L"." : directory);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return LastSystemError();
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return std::error_code(ERROR_DIRECTORY, std::system_category());
    }
    return {};
}

ErrorOr<void> CFileSystem_Windows::MakeDirectory(const wchar_t* path) {
    if (path == nullptr) {
        return InvalidPath();
    }
    return OutcomeOfCall(CreateDirectoryW(path, nullptr) != FALSE || GetLastError() == ERROR_ALREADY_EXISTS);
}

ErrorOr<void> CFileSystem_Windows::MoveReplacing(const wchar_t* from, const wchar_t* to) {
    if (from == nullptr || to == nullptr) {
        return InvalidPath();
    }
    return OutcomeOfCall(MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING) != FALSE);
}

// Without MOVEFILE_REPLACE_EXISTING the move itself refuses an existing name, so no check before it
// leaves a moment for a file to appear; every volume offers it.
MoveResult CFileSystem_Windows::MoveIfNameFree(const wchar_t* from, const wchar_t* to) {
    if (from == nullptr || to == nullptr) {
        return MoveFailure{false, InvalidPath()};
    }
    if (MoveFileExW(from, to, 0) == FALSE) {
        return MoveFailure{false, LastSystemError()};
    }
    return {};
}

MoveResult CFileSystem_Windows::LinkIfNameFree(const wchar_t* from, const wchar_t* to) {
    if (from == nullptr || to == nullptr) {
        return MoveFailure{false, InvalidPath()};
    }
    if (CreateHardLinkW(to, from, nullptr) == FALSE) {
        const DWORD error = GetLastError();
        return MoveFailure{error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION,
                           LastSystemError()};
    }
    if (DeleteFileW(from) == FALSE) {
        const std::error_code error = LastSystemError();
        DeleteFileW(to);
        return MoveFailure{false, error};
    }
    return {};
}

ErrorOr<std::vector<std::wstring>> CFileSystem_Windows::ListDirectory(const wchar_t* directory) {
    if (directory == nullptr) {
        return InvalidPath();
    }
    const DWORD before = GetLastError();
    std::wstring pattern = *directory == L'\0' ? L"." : directory;
    if (pattern.back() != L'\\' && pattern.back() != L'/') {
        pattern += L'\\';
    }
    pattern += L'*';
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return LastSystemError();
    }
    std::vector<std::wstring> listed;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") {
            listed.push_back(name);
        }
    } while (FindNextFileW(search, &found) != FALSE);
    const DWORD ended = GetLastError();
    const std::error_code error = ended == ERROR_NO_MORE_FILES ? std::error_code() : LastSystemError();
    FindClose(search);
    if (error) {
        return error;
    }
    SetLastError(before);
    return listed;
}

// Windows copies nothing up, so an open for writing that is closed at once asks the real question:
// the read-only attribute, the rights and a read-only volume all refuse it.
ErrorOr<void> CFileSystem_Windows::MayWrite(const wchar_t* path) {
    if (path == nullptr) {
        return InvalidPath();
    }
    const HANDLE handle = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return LastSystemError();
    }
    CloseHandle(handle);
    return {};
}
