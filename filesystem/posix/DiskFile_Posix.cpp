#include "DiskFile_Posix.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(sizeof(off_t) == 8, "file positions must be 64-bit");

namespace {

// Moves `size` bytes in pieces, continuing after a short or interrupted call; only the end of the
// file (a call that moves nothing) or an error ends the transfer early.
template <typename Buffer, typename Transfer>
std::uint32_t TransferAll(Buffer* buffer, std::uint32_t size, Transfer transfer) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    std::uint32_t done = 0;
    while (done < size) {
        const std::uint32_t piece = std::min(size - done, FILE_TRANSFER_PIECE);
        const ssize_t moved = transfer(buffer + done, piece);
        if (moved < 0 && errno == EINTR) {
            continue;
        }
        if (moved <= 0) {
            break;
        }
        done += static_cast<std::uint32_t>(moved);
    }
    return done;
}

bool MoveTo(int descriptor, off_t distance, int whence) {
    return lseek(descriptor, distance, whence) >= 0;
}

} // namespace

CDiskFile_Posix::~CDiskFile_Posix() {
    close(descriptor);
}

std::uint32_t CDiskFile_Posix::Read(void* buffer, std::uint32_t size) {
    return TransferAll(
        static_cast<unsigned char*>(buffer), size,
        [this](unsigned char* at, std::uint32_t piece) { return read(descriptor, at, piece); });
}

std::uint32_t CDiskFile_Posix::Write(const void* buffer, std::uint32_t size) {
    return TransferAll(
        static_cast<const unsigned char*>(buffer), size,
        [this](const unsigned char* at, std::uint32_t piece) { return write(descriptor, at, piece); });
}

bool CDiskFile_Posix::Seek64(std::int64_t position) {
    return position >= 0 && MoveTo(descriptor, position, SEEK_SET);
}

// The kernel refuses a target before the start and leaves the offset where it was.
bool CDiskFile_Posix::Skip64(std::int64_t distance) {
    return MoveTo(descriptor, distance, SEEK_CUR);
}

bool CDiskFile_Posix::SeekFromEnd64(std::int64_t distance) {
    return distance >= 0 && MoveTo(descriptor, -distance, SEEK_END);
}

std::int64_t CDiskFile_Posix::Tell64() {
    const off_t position = lseek(descriptor, 0, SEEK_CUR);
    return position < 0 ? 0 : position;
}

std::int64_t CDiskFile_Posix::GetSize64() {
    struct stat status {};
    return fstat(descriptor, &status) != 0 ? 0 : status.st_size;
}

// Like its Windows counterpart, the position is moved to the new end first and stays there even
// when the size cannot be set.
bool CDiskFile_Posix::SetSize64(std::int64_t size) {
    if (size < 0 || !MoveTo(descriptor, size, SEEK_SET)) {
        return false;
    }
    int result;
    do {
        result = ftruncate(descriptor, size);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

// A write lock of the open file description over the whole file: it conflicts with every other open
// of the file, in this process too, and goes when this object closes its descriptor. It binds only
// those who ask for it, so reads and writes through other opens go on as before. A kernel without
// such locks gets flock, which has the same owner and reach. A descriptor open for reading only
// cannot take a write lock: it is refused.
bool CDiskFile_Posix::TryLock() {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    whole.l_start = 0;
    whole.l_len = 0; // to the end, however far the file grows
    int result;
    do {
        result = fcntl(descriptor, F_OFD_SETLK, &whole);
    } while (result != 0 && errno == EINTR);
    if (result != 0 && errno == EINVAL) {
        do {
            result = flock(descriptor, LOCK_EX | LOCK_NB);
        } while (result != 0 && errno == EINTR);
    }
    return result == 0;
}
