// floor_copy: the least a patch run can do. Run in an archive's folder, it writes the bytes a plan
// names (made by patch_benchmark from the same patch) with one reused, page-aligned 1 MiB buffer
// and positional reads and writes, and nothing else: no checks, no index read, no console output.
//
//   floor_copy <patch> <plan>

#include "FloorPlan.h"
#include "archive/LooseResourceFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 20;
constexpr std::size_t kSlack = 4096; // room for a fill behind the last piece

[[noreturn]] void Die(const char* what) {
    std::perror(what);
    std::exit(1);
}

void ReadAt(int fd, unsigned char* buffer, std::size_t length, std::uint64_t at) {
    if (pread(fd, buffer, length, static_cast<off_t>(at)) != static_cast<ssize_t>(length)) {
        Die("pread");
    }
}

void WriteAt(int fd, const unsigned char* buffer, std::size_t length, std::uint64_t at) {
    if (pwrite(fd, buffer, length, static_cast<off_t>(at)) != static_cast<ssize_t>(length)) {
        Die("pwrite");
    }
}

// Copies `length` bytes from `source` to `target`, the fill riding with the last piece.
void Copy(int from, int to, unsigned char* buffer, std::uint64_t source, std::uint64_t target,
          std::uint32_t length, std::uint32_t fill) {
    std::uint32_t done = 0;
    do {
        const std::uint32_t piece = std::min<std::uint32_t>(length - done, kBufferSize);
        ReadAt(from, buffer, piece, source + done);
        const bool last = done + piece == length;
        if (last) {
            std::memset(buffer + piece, 0, fill);
        }
        WriteAt(to, buffer, piece + (last ? fill : 0), target + done);
        done += piece;
    } while (done < length);
}

void WriteLoose(int from, unsigned char* buffer, const FloorOp& op) {
    char path[32];
    std::snprintf(path, sizeof(path), "res/D%05u.bin", static_cast<unsigned>(op.target));
    const int to = open(path, O_WRONLY);
    if (to < 0) {
        Die(path);
    }
    LooseFileHeader header;
    BuildLooseFileHeader(op.length, header);
    const auto length = LooseFileLength(op.length);
    const auto fill = static_cast<std::uint32_t>(length - sizeof(header) - op.length);
    // The header goes out with the first piece, from its own buffer.
    const std::uint32_t first = std::min<std::uint32_t>(op.length, kBufferSize);
    ReadAt(from, buffer, first, op.source);
    const bool last = first == op.length;
    if (last) {
        std::memset(buffer + first, 0, fill);
    }
    iovec pieces[2] = {{&header, sizeof(header)}, {buffer, first + (last ? fill : 0u)}};
    const auto expected = static_cast<ssize_t>(pieces[0].iov_len + pieces[1].iov_len);
    if (pwritev(to, pieces, 2, 0) != expected) {
        Die("pwritev");
    }
    if (!last) {
        Copy(from, to, buffer, op.source + first, sizeof(header) + first, op.length - first, fill);
    }
    if (ftruncate(to, static_cast<off_t>(length)) != 0) {
        Die("ftruncate");
    }
    close(to);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: floor_copy <patch> <plan>\n");
        return 2;
    }
    const int patch = open(argv[1], O_RDONLY);
    const int planFile = open(argv[2], O_RDONLY);
    struct stat planStatus {};
    if (patch < 0 || planFile < 0 || fstat(planFile, &planStatus) != 0) {
        Die("open");
    }
    std::vector<FloorOp> plan(static_cast<std::size_t>(planStatus.st_size) / sizeof(FloorOp));
    ReadAt(planFile, reinterpret_cast<unsigned char*>(plan.data()), plan.size() * sizeof(FloorOp), 0);
    close(planFile);

    void* memory = nullptr;
    if (posix_memalign(&memory, 4096, kBufferSize + kSlack) != 0) {
        Die("posix_memalign");
    }
    auto* buffer = static_cast<unsigned char*>(memory);
    const int data = open("DATA1.RKV", O_RDWR);
    const int index = open("DATA0.RKV", O_RDWR);
    if (data < 0 || index < 0) {
        Die("open archive");
    }
    for (const FloorOp& op : plan) {
        switch (op.step) {
        case FloorStep::Payload:
            Copy(patch, data, buffer, op.source, op.target, op.length, op.fill);
            break;
        case FloorStep::Record:
            WriteAt(index, op.record, sizeof(op.record), op.target);
            break;
        case FloorStep::LooseFile:
            WriteLoose(patch, buffer, op);
            break;
        }
    }
    return 0;
}
