/*
 * Flushes a file to disk by its path through a short-lived read-only descriptor, and answers false
 * on failure.
 */
#include "filesystem/FileSync.h"

#include "PathEncoding.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool SyncFileToDisk(const wchar_t* path) {
    const auto nativePath = path ? EncodePath(path) : std::nullopt;
    if (!nativePath) {
        return false;
    }
    const int descriptor = open(nativePath->c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    const bool synced = fsync(descriptor) == 0;
    // close may change errno, which must still tell why fsync failed.
    const int error = errno;
    close(descriptor);
    errno = error;
    return synced;
}
