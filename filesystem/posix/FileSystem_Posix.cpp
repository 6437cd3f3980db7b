#include "FileSystem_Posix.h"

#include "DiskFile_Posix.h"
#include "PathEncoding.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    return (flags & FILE_MODE_KEEP) != 0 ? O_CREAT : O_CREAT | O_TRUNC;
}

int OpenDescriptor(const char* path, int flags) {
    int descriptor;
    do {
        descriptor = open(path, flags, 0666);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

bool IsDirectory(int descriptor) {
    struct stat status {};
    return fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

std::unique_ptr<CAbstractFile> CFileSystem_Posix::OpenFile(const wchar_t* path, std::uint32_t flags) {
    if (path == nullptr) {
        return nullptr;
    }
    const int access = AccessFlags(flags);
    if (access < 0) {
        return nullptr;
    }
    const auto nativePath = EncodePath(path);
    if (!nativePath) {
        return nullptr;
    }
    const int descriptor = OpenDescriptor(nativePath->c_str(), access | DispositionFlags(flags) | O_CLOEXEC);
    if (descriptor < 0) {
        return nullptr;
    }
    // A directory is not a file to this system (the kernel would open one for reading).
    if (IsDirectory(descriptor)) {
        close(descriptor);
        return nullptr;
    }
    auto file = std::make_unique<CDiskFile_Posix>(descriptor);
    file->SetInfo(CFileInfo_Default(path));
    file->fileSystem = this;
    return file;
}

bool CFileSystem_Posix::RemoveFile(const wchar_t* path) {
    const auto nativePath = path ? EncodePath(path) : std::nullopt;
    return nativePath && unlink(nativePath->c_str()) == 0;
}

bool CFileSystem_Posix::MakeDirectory(const wchar_t* path) {
    const auto nativePath = path ? EncodePath(path) : std::nullopt;
    return nativePath && (mkdir(nativePath->c_str(), 0777) == 0 || errno == EEXIST);
}
