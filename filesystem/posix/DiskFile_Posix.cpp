#include "DiskFile_Posix.h"

#include "filesystem/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(sizeof(off_t) == 8, "file positions must be 64-bit");

namespace {

// The bytes a transfer moved, and the reason the platform gave when a call of it failed.
struct Transferred {
    std::uint32_t done = 0;
    std::error_code error;
};

// Moves `size` bytes in pieces, continuing after a short or interrupted call; only the end of the
// file (a call that moves nothing) or an error ends the transfer early. `transfer(at, piece, done)`
// moves one piece, `done` bytes past the start of the transfer.
template <typename Buffer, typename Transfer>
Transferred TransferAll(Buffer* buffer, std::uint32_t size, Transfer transfer) {
    Transferred transferred;
    if (buffer == nullptr || size == 0) {
        return transferred;
    }
    std::uint32_t& done = transferred.done;
    while (done < size) {
        const std::uint32_t piece = std::min(size - done, FILE_TRANSFER_PIECE);
        const ssize_t moved = transfer(buffer + done, piece, done);
        if (moved < 0 && errno == EINTR) {
            continue;
        }
        if (moved < 0) {
            transferred.error = LastSystemError();
            break;
        }
        if (moved == 0) {
            break;
        }
        done += static_cast<std::uint32_t>(moved);
    }
    return transferred;
}

} // namespace

CDiskFile_Posix::~CDiskFile_Posix() {
    close(descriptor);
}

ErrorOr<std::uint32_t> CDiskFile_Posix::Read(void* buffer, std::uint32_t size) {
    const Transferred read =
        TransferAll(static_cast<unsigned char*>(buffer), size,
                    [this](unsigned char* at, std::uint32_t piece, std::uint32_t before) {
                        return pread(descriptor, at, piece, position + before);
                    });
    position += read.done;
    if (read.error) {
        return read.error;
    }
    return read.done;
}

ErrorOr<void> CDiskFile_Posix::Write(const void* buffer, std::uint32_t size) {
    const Transferred written =
        TransferAll(static_cast<const unsigned char*>(buffer), size,
                    [this](const unsigned char* at, std::uint32_t piece, std::uint32_t before) {
                        return pwrite(descriptor, at, piece, position + before);
                    });
    position += written.done;
    if (written.error) {
        return written.error;
    }
    if (buffer != nullptr && written.done != size) {
        // A write that moves nothing and names no reason: the disk took no more.
        return std::make_error_code(std::errc::no_space_on_device);
    }
    return {};
}

ErrorOr<void> CDiskFile_Posix::Seek64(std::int64_t target) {
    if (target < 0) {
        return RefusedArgument();
    }
    position = target;
    return {};
}

// A target before the start, or past the largest position, is refused and leaves the position.
ErrorOr<void> CDiskFile_Posix::Skip64(std::int64_t distance) {
    if (distance > 0 ? position > std::numeric_limits<std::int64_t>::max() - distance
                     : position + distance < 0) {
        return RefusedArgument();
    }
    position += distance;
    return {};
}

// The kernel tells the end and refuses a target before the start; its own offset is not used.
ErrorOr<void> CDiskFile_Posix::SeekFromEnd64(std::int64_t distance) {
    if (distance < 0) {
        return RefusedArgument();
    }
    const off_t target = lseek(descriptor, -distance, SEEK_END);
    if (target < 0) {
        return LastSystemError();
    }
    position = target;
    return {};
}

ErrorOr<std::int64_t> CDiskFile_Posix::Tell64() {
    return position;
}

ErrorOr<std::int64_t> CDiskFile_Posix::GetSize64() {
    struct stat status {};
    if (fstat(descriptor, &status) != 0) {
        return LastSystemError();
    }
    return std::int64_t{status.st_size};
}

// Like its Windows counterpart, the position is moved to the new end first and stays there even
// when the size cannot be set.
ErrorOr<void> CDiskFile_Posix::SetSize64(std::int64_t size) {
    if (size < 0) {
        return RefusedArgument();
    }
    position = size;
    int result;
    do {
        result = ftruncate(descriptor, size);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        return LastSystemError();
    }
    return {};
}

ErrorOr<void> CDiskFile_Posix::Sync() {
    if (fsync(descriptor) != 0) {
        return LastSystemError();
    }
    return {};
}

// The blocks are allocated past the end without moving it (FALLOC_FL_KEEP_SIZE), so a refusal
// leaves the length as it was. Only a lack of space refuses; a file system that cannot allocate
// ahead, or a system without fallocate, lets the writes find out.
ErrorOr<void> CDiskFile_Posix::ClaimSize64(std::int64_t size) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || size <= status.st_size) {
        return {};
    }
    const std::int64_t length = status.st_size;
#ifdef __linux__
    int result;
    do {
        result = fallocate(descriptor, FALLOC_FL_KEEP_SIZE, length, size - length);
    } while (result != 0 && errno == EINTR);
    if (result != 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
        return LastSystemError();
    }
#endif
    return {};
}

// A write lock of the open file description over the whole file: it conflicts with every other open
// of the file, in this process too, and goes when this object closes its descriptor. It binds only
// those who ask for it, so reads and writes through other opens go on as before. A kernel without
// such locks gets flock, which has the same owner and reach. A descriptor open for reading only
// cannot take a write lock: it is refused.
ErrorOr<void> CDiskFile_Posix::TryLock() {
    return Lock(F_WRLCK, LOCK_EX);
}

// A read lock of the same reach, which every write lock excludes; a descriptor open for reading
// takes it.
ErrorOr<void> CDiskFile_Posix::TryLockShared() {
    return Lock(F_RDLCK, LOCK_SH);
}

ErrorOr<void> CDiskFile_Posix::Lock(short recordLock, int fileLock) {
    struct flock whole {};
    whole.l_type = recordLock;
    whole.l_whence = SEEK_SET;
    whole.l_start = 0;
    whole.l_len = 0; // to the end, however far the file grows
    int result;
    do {
        result = fcntl(descriptor, F_OFD_SETLK, &whole);
    } while (result != 0 && errno == EINTR);
    if (result != 0 && errno == EINVAL) {
        do {
            result = flock(descriptor, fileLock | LOCK_NB);
        } while (result != 0 && errno == EINTR);
    }
    if (result != 0) {
        return LastSystemError();
    }
    return {};
}

// The mapping starts on a page boundary at or before `position`. mlock reads every page in and
// keeps it, so the copy out of the view later takes no fault. Pages of a read-only private mapping
// are the file's cached pages, not copies: locking them costs no memory beyond the cache's.
std::unique_ptr<CLockedView> CDiskFile_Posix::MapLocked(std::int64_t at, std::uint32_t size) {
    struct stat status {};
    if (size == 0 || at < 0 || fstat(descriptor, &status) != 0 || at > status.st_size ||
        size > status.st_size - at) {
        return nullptr;
    }
    const auto page = static_cast<std::int64_t>(sysconf(_SC_PAGESIZE));
    const std::int64_t start = at / page * page;
    const auto skip = static_cast<std::size_t>(at - start);
    const std::size_t length = skip + size;
    void* base = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, descriptor, start);
    if (base == MAP_FAILED) {
        return nullptr;
    }
    if (mlock(base, length) != 0) {
        munmap(base, length);
        return nullptr;
    }
    return std::make_unique<CLockedView>(base, length, skip);
}

CLockedView::~CLockedView() {
    munlock(base, length);
    munmap(base, length);
}
