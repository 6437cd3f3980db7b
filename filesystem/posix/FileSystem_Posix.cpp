#include "NativeFileSystem.h"

#include "DiskFile_Posix.h"
#include "PathEncoding.h"
#include "filesystem/SystemError.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

int AccessFlags(std::uint32_t flags) {
    switch (flags & FILE_MODE_ACCESS_MASK) {
    case FILE_MODE_READ:
        return O_RDONLY;
    case FILE_MODE_WRITE:
        return O_WRONLY;
    case FILE_MODE_READWRITE:
        return O_RDWR;
    default:
        return -1;
    }
}

int DispositionFlags(std::uint32_t flags) {
    if ((flags & FILE_MODE_CREATE) == 0) {
        return 0;
    }
    if ((flags & FILE_MODE_NEW) != 0) {
        // O_EXCL alone already refuses a symbolic link at the name; O_NOFOLLOW says so twice.
        return O_CREAT | O_EXCL | O_NOFOLLOW;
    }
    return (flags & FILE_MODE_KEEP) != 0 ? O_CREAT : O_CREAT | O_TRUNC;
}

// Closes the descriptor it holds when it goes, unless it was given away.
class CDescriptor {
public:
    explicit CDescriptor(int openDescriptor) : descriptor(openDescriptor) {}
    ~CDescriptor() {
        if (descriptor >= 0) {
            close(descriptor);
        }
    }
    CDescriptor(const CDescriptor&) = delete;
    CDescriptor& operator=(const CDescriptor&) = delete;

    int Get() const { return descriptor; }
    int Release() { return std::exchange(descriptor, -1); }

private:
    int descriptor;
};

// Opens a regular file and nothing else, without ever waiting: O_NONBLOCK keeps a named pipe or a
// device from blocking the open, and is cleared once the file is known to be regular, where it has
// no meaning. The descriptor never takes one of the standard numbers 0 to 2, which a process
// started with them closed would otherwise hand out and later print into. The failing call's
// reason on a failure; none for a name that holds something else than a regular file.
ErrorOr<int> OpenRegularFile(const char* path, int flags, mode_t creationMode = 0666) {
    int opened;
    do {
        opened = open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, creationMode);
    } while (opened < 0 && errno == EINTR);
    CDescriptor descriptor(opened);
    if (descriptor.Get() < 0) {
        return LastSystemError();
    }
    struct stat status {};
    if (fstat(descriptor.Get(), &status) != 0) {
        return LastSystemError();
    }
    if (!S_ISREG(status.st_mode)) {
        return std::error_code();
    }
    const int statusFlags = fcntl(descriptor.Get(), F_GETFL);
    if (statusFlags < 0 || fcntl(descriptor.Get(), F_SETFL, statusFlags & ~O_NONBLOCK) != 0) {
        return LastSystemError();
    }
    if (descriptor.Get() <= STDERR_FILENO) {
        CDescriptor above(fcntl(descriptor.Get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
        if (above.Get() < 0) {
            return LastSystemError();
        }
        return above.Release();
    }
    return descriptor.Release();
}

// Reading with FILE_MODE_CREATE alone cuts or creates the file and opens it for reading only, as on
// Windows. POSIX leaves O_RDONLY with O_TRUNC undefined, so the file is cut through a write-only
// open and then opened again for reading; the second open must reach the same file (another one
// there gives no reason, as the platform found no fault).
ErrorOr<int> OpenForReadingAfterCut(const char* path) {
    const ErrorOr<int> cutOpen = OpenRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (!cutOpen) {
        return cutOpen.Error();
    }
    const CDescriptor writer(*cutOpen);
    const ErrorOr<int> readOpen = OpenRegularFile(path, O_RDONLY);
    if (!readOpen) {
        return readOpen.Error();
    }
    CDescriptor reader(*readOpen);
    struct stat cut {};
    struct stat reopened {};
    if (fstat(writer.Get(), &cut) != 0 || fstat(reader.Get(), &reopened) != 0) {
        return LastSystemError();
    }
    if (cut.st_dev != reopened.st_dev || cut.st_ino != reopened.st_ino) {
        return std::error_code();
    }
    return reader.Release();
}

} // namespace

ErrorOr<std::unique_ptr<CAbstractFile>> CFileSystem_Posix::OpenFile(const wchar_t* path,
                                                                    std::uint32_t flags) {
    const int access = AccessFlags(flags);
    const auto nativePath = path && access >= 0 ? EncodePath(path) : std::nullopt;
    if (!nativePath) {
        return InvalidPath();
    }
    const int disposition = DispositionFlags(flags);
    const ErrorOr<int> descriptor = access == O_RDONLY && (disposition & O_TRUNC) != 0
                                        ? OpenForReadingAfterCut(nativePath->c_str())
                                        : OpenRegularFile(nativePath->c_str(), access | disposition,
                                                          (flags & FILE_MODE_EXECUTABLE) != 0 ? 0777 : 0666);
    if (!descriptor) {
        return descriptor.Error();
    }
    auto file = std::make_unique<CDiskFile_Posix>(*descriptor);
    file->SetInfo(CFileInfo_Default(path));
    file->fileSystem = this;
    return std::unique_ptr<CAbstractFile>(std::move(file));
}

ErrorOr<void> CFileSystem_Posix::RemoveFile(const wchar_t* path) {
    const auto nativePath = path ? EncodePath(path) : std::nullopt;
    if (!nativePath) {
        return InvalidPath();
    }
    return OutcomeOfCall(unlink(nativePath->c_str()) == 0);
}

// A directory's entries reach the disk through an fsync of the directory itself. EINVAL: the file
// system keeps no separate record of a directory to sync (it is then as durable as it can be made).
ErrorOr<void> CFileSystem_Posix::SyncDirectory(const wchar_t* directory) {
    const auto nativePath = directory ? EncodePath(*directory == L'\0' ? L"." : directory) : std::nullopt;
    if (!nativePath) {
        return InvalidPath();
    }
    const CDescriptor descriptor(open(nativePath->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (descriptor.Get() < 0) {
        return LastSystemError();
    }
    return OutcomeOfCall(fsync(descriptor.Get()) == 0 || errno == EINVAL);
}

ErrorOr<void> CFileSystem_Posix::MakeDirectory(const wchar_t* path) {
    const auto nativePath = path ? EncodePath(path) : std::nullopt;
    if (!nativePath) {
        return InvalidPath();
    }
    return OutcomeOfCall(mkdir(nativePath->c_str(), 0777) == 0 || errno == EEXIST);
}

ErrorOr<void> CFileSystem_Posix::MoveReplacing(const wchar_t* from, const wchar_t* to) {
    const auto source = from ? EncodePath(from) : std::nullopt;
    const auto destination = to ? EncodePath(to) : std::nullopt;
    if (!source || !destination) {
        return InvalidPath();
    }
    return OutcomeOfCall(rename(source->c_str(), destination->c_str()) == 0);
}

// EINVAL: the file system knows no RENAME_NOREPLACE (exFAT and FAT through FUSE among them).
MoveResult CFileSystem_Posix::MoveIfNameFree(const wchar_t* from, const wchar_t* to) {
    const auto source = from ? EncodePath(from) : std::nullopt;
    const auto destination = to ? EncodePath(to) : std::nullopt;
    if (!source || !destination) {
        return MoveFailure{false, InvalidPath()};
    }
    if (renameat2(AT_FDCWD, source->c_str(), AT_FDCWD, destination->c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    return MoveFailure{errno == EINVAL || errno == ENOSYS, LastSystemError()};
}

// EPERM: the file system makes no hard links. The old name goes once the new one holds the file.
MoveResult CFileSystem_Posix::LinkIfNameFree(const wchar_t* from, const wchar_t* to) {
    const auto source = from ? EncodePath(from) : std::nullopt;
    const auto destination = to ? EncodePath(to) : std::nullopt;
    if (!source || !destination) {
        return MoveFailure{false, InvalidPath()};
    }
    if (link(source->c_str(), destination->c_str()) != 0) {
        return MoveFailure{errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS, LastSystemError()};
    }
    if (unlink(source->c_str()) != 0) {
        const std::error_code error = LastSystemError();
        unlink(destination->c_str());
        return MoveFailure{false, error};
    }
    return {};
}

ErrorOr<std::vector<std::wstring>> CFileSystem_Posix::ListDirectory(const wchar_t* directory) {
    const auto nativePath = directory ? EncodePath(*directory == L'\0' ? L"." : directory) : std::nullopt;
    if (!nativePath) {
        return InvalidPath();
    }
    const int error = errno;
    CDescriptor descriptor(open(nativePath->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* const stream = descriptor.Get() < 0 ? nullptr : fdopendir(descriptor.Get());
    if (stream == nullptr) {
        return LastSystemError();
    }
    descriptor.Release(); // the stream closes it
    std::vector<std::wstring> found;
    errno = 0;
    for (const dirent* entry = readdir(stream); entry != nullptr; entry = readdir(stream)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            found.push_back(DecodePath(entry->d_name));
        }
    }
    // readdir ends the listing with a null both at the end and on an error; only an error sets errno.
    const std::error_code readError = errno != 0 ? LastSystemError() : std::error_code();
    closedir(stream);
    if (readError) {
        return readError;
    }
    errno = error;
    return found;
}

// The effective user's rights, as an open would judge them; a read-only mount answers EROFS.
ErrorOr<void> CFileSystem_Posix::MayWrite(const wchar_t* path) {
    const auto nativePath = path ? EncodePath(path) : std::nullopt;
    if (!nativePath) {
        return InvalidPath();
    }
    if (faccessat(AT_FDCWD, nativePath->c_str(), W_OK, AT_EACCESS) != 0) {
        return LastSystemError();
    }
    return {};
}
