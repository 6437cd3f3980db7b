// floor_copy: the least a patch run can do. Run in an archive's folder, it writes the bytes a plan
// names (made by patch_benchmark from the same patch), and nothing else: no checks, no index read,
// no console output. Which way of moving the bytes costs least depends on the shape of the patch,
// so it moves them one of several ways:
//
//   read             one reused, page-aligned 1 MiB buffer, positional reads and writes
//   copy_file_range  the kernel copies from the patch to the target, no buffer
//   sendfile         the same through sendfile, at the target's position
//   mapping          positional writes straight from a read-only mapping of the whole patch
//
// For every way the fill rides with the last piece where it can (a second write where it cannot),
// and a loose file's header goes out with its first piece.
//
//   floor_copy <way> <patch> <plan>

#include "FloorPlan.h"
#include "archive/LooseResourceFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 20;
constexpr std::size_t kSlack = 4096; // room for a fill behind the last piece
constexpr std::uint32_t kMappedPiece = 256u << 20;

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

enum class Way { Read, CopyFileRange, SendFile, Mapping };

constexpr unsigned char kZeros[kSlack] = {};

struct Source {
    Way way;
    int fd;
    const unsigned char* mapped; // the whole patch, for Way::Mapping
    unsigned char* buffer;       // kBufferSize + kSlack bytes, for Way::Read
};

void WriteAllAt(int fd, const iovec* pieces, int count, std::uint64_t at) {
    std::size_t expected = 0;
    for (int i = 0; i < count; ++i) {
        expected += pieces[i].iov_len;
    }
    if (pwritev(fd, pieces, count, static_cast<off_t>(at)) != static_cast<ssize_t>(expected)) {
        Die("pwritev");
    }
}

// Copies `length` bytes from `source` to `target` in `to`, then `fill` zero bytes; `head` (may be
// empty) goes out first, at `target`, and the bytes follow it.
void Copy(const Source& from, int to, std::uint64_t source, std::uint64_t target, std::uint32_t length,
          std::uint32_t fill, iovec head = {nullptr, 0}) {
    const iovec zeros{const_cast<unsigned char*>(kZeros), fill};
    switch (from.way) {
    case Way::Read:
    case Way::Mapping: {
        // A mapping is written from in large pieces: one write moves less than 2 GiB.
        const std::uint32_t limit = from.way == Way::Read ? kBufferSize : kMappedPiece;
        std::uint64_t at = target;
        std::uint32_t done = 0;
        do {
            const std::uint32_t piece = std::min<std::uint32_t>(length - done, limit);
            const bool last = done + piece == length;
            iovec pieces[3] = {head, {nullptr, piece}, {nullptr, 0}};
            if (from.way == Way::Read) {
                ReadAt(from.fd, from.buffer, piece, source + done);
                std::memset(from.buffer + piece, 0, last ? fill : 0);
                pieces[1] = {from.buffer, piece + (last ? fill : 0u)};
            } else {
                pieces[1].iov_base = const_cast<unsigned char*>(from.mapped + source + done);
                pieces[2] = last ? zeros : iovec{nullptr, 0};
            }
            const int first = head.iov_len > 0 ? 0 : 1;
            const int count = pieces[2].iov_len > 0 ? 3 : 2;
            WriteAllAt(to, pieces + first, count - first, at);
            at += head.iov_len + piece + (last ? fill : 0u);
            head = {nullptr, 0};
            done += piece;
        } while (done < length);
        return;
    }
    case Way::CopyFileRange:
    case Way::SendFile:
        break;
    }
    if (head.iov_len > 0) {
        WriteAllAt(to, &head, 1, target);
        target += head.iov_len;
    }
    auto in = static_cast<off_t>(source);
    auto out = static_cast<off_t>(target);
    if (from.way == Way::SendFile && lseek(to, out, SEEK_SET) != out) {
        Die("lseek");
    }
    for (std::uint32_t left = length; left > 0;) {
        const ssize_t moved = from.way == Way::SendFile ? sendfile(to, from.fd, &in, left)
                                                        : copy_file_range(from.fd, &in, to, &out, left, 0);
        if (moved <= 0) {
            Die(from.way == Way::SendFile ? "sendfile" : "copy_file_range");
        }
        left -= static_cast<std::uint32_t>(moved);
    }
    if (fill > 0) {
        WriteAllAt(to, &zeros, 1, target + length);
    }
}

void WriteLoose(const Source& from, const FloorOp& op) {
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
    Copy(from, to, op.source, 0, op.length, fill, {&header, sizeof(header)});
    if (ftruncate(to, static_cast<off_t>(length)) != 0) {
        Die("ftruncate");
    }
    close(to);
}

} // namespace

int main(int argc, char** argv) {
    const std::string_view ways[] = {"read", "copy_file_range", "sendfile", "mapping"};
    const auto named = argc == 4 ? std::find(std::begin(ways), std::end(ways), argv[1]) : std::end(ways);
    if (named == std::end(ways)) {
        std::fprintf(stderr, "usage: floor_copy read|copy_file_range|sendfile|mapping <patch> <plan>\n");
        return 2;
    }
    Source from{static_cast<Way>(named - std::begin(ways)), open(argv[2], O_RDONLY), nullptr, nullptr};
    const int planFile = open(argv[3], O_RDONLY);
    struct stat planStatus {};
    struct stat patchStatus {};
    if (from.fd < 0 || planFile < 0 || fstat(planFile, &planStatus) != 0 ||
        fstat(from.fd, &patchStatus) != 0) {
        Die("open");
    }
    std::vector<FloorOp> plan(static_cast<std::size_t>(planStatus.st_size) / sizeof(FloorOp));
    ReadAt(planFile, reinterpret_cast<unsigned char*>(plan.data()), plan.size() * sizeof(FloorOp), 0);
    close(planFile);

    if (from.way == Way::Read) {
        void* memory = nullptr;
        if (posix_memalign(&memory, 4096, kBufferSize + kSlack) != 0) {
            Die("posix_memalign");
        }
        from.buffer = static_cast<unsigned char*>(memory);
    } else if (from.way == Way::Mapping) {
        void* mapped =
            mmap(nullptr, static_cast<std::size_t>(patchStatus.st_size), PROT_READ, MAP_PRIVATE, from.fd, 0);
        if (mapped == MAP_FAILED) {
            Die("mmap");
        }
        from.mapped = static_cast<const unsigned char*>(mapped);
    }
    const int data = open("DATA1.RKV", O_RDWR);
    const int index = open("DATA0.RKV", O_RDWR);
    if (data < 0 || index < 0) {
        Die("open archive");
    }
    for (const FloorOp& op : plan) {
        switch (op.step) {
        case FloorStep::Payload:
            Copy(from, data, op.source, op.target, op.length, op.fill);
            break;
        case FloorStep::Record:
            WriteAt(index, op.record, sizeof(op.record), op.target);
            break;
        case FloorStep::LooseFile:
            WriteLoose(from, op);
            break;
        }
    }
    return 0;
}
