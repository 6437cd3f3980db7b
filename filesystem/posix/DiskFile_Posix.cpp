#include "DiskFile_Posix.h"

#include <algorithm>
#include <cerrno>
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
