/*
 * Does the benchmark's file work on plain descriptors: full writes, reads at given offsets, byte
 * comparison and copies made by the kernel. A failed open, read, write, stat or copy ends in Die,
 * so a caller gets a complete result or the process stops. The readers share ReadUpTo, which takes
 * its offset from the caller and leaves the descriptor's own position alone.
 */
#include "BenchmarkFiles.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace bench {

void Die(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::fprintf(stderr, "patch_benchmark: ");
    std::vfprintf(stderr, format, arguments);
    std::fprintf(stderr, "\n");
    va_end(arguments);
    std::exit(1);
}

// O_CLOEXEC keeps the descriptor out of the programs the benchmark starts; the mode counts only
// when the open creates the file.
CFd::CFd(const fs::path& path, int flags, mode_t mode) : fd(open(path.c_str(), flags | O_CLOEXEC, mode)) {
    if (fd < 0) {
        Die("cannot open %s: %s", path.c_str(), std::strerror(errno));
    }
}

CFd::~CFd() {
    close(fd);
}

void WriteAll(int fd, const void* bytes, std::size_t length) {
    const auto* at = static_cast<const unsigned char*>(bytes);
    while (length > 0) {
        const ssize_t moved = write(fd, at, length);
        // A short write goes round again for the rest. Zero counts as a failure, or the loop might
        // never end.
        if (moved <= 0) {
            Die("write: %s", std::strerror(errno));
        }
        at += moved;
        length -= static_cast<std::size_t>(moved);
    }
}

std::size_t ReadUpTo(int fd, void* bytes, std::size_t length, std::uint64_t at) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t moved = pread(fd, static_cast<unsigned char*>(bytes) + done, length - done,
                                    static_cast<off_t>(at + done));
        if (moved < 0) {
            Die("pread: %s", std::strerror(errno));
        }
        // End of file: a result below the length asked for tells the caller that the file stopped
        // there.
        if (moved == 0) {
            break;
        }
        done += static_cast<std::size_t>(moved);
    }
    return done;
}

std::uint64_t FileSize(const fs::path& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        Die("stat %s", path.c_str());
    }
    return static_cast<std::uint64_t>(status.st_size);
}

std::string ReadText(const fs::path& path) {
    CFd fd(path, O_RDONLY);
    std::string text(FileSize(path), '\0');
    ReadUpTo(fd.Get(), text.data(), text.size(), 0);
    return text;
}

bool SameFile(const fs::path& a, const fs::path& b) {
    if (FileSize(a) != FileSize(b)) {
        return false;
    }
    CFd fa(a, O_RDONLY);
    CFd fb(b, O_RDONLY);
    std::vector<unsigned char> pa(kMiB);
    std::vector<unsigned char> pb(kMiB);
    // A pair of 2.5 MiB files is read at 0, 1 and 2 MiB, and the empty read at 3 MiB ends it.
    // RunRounds passes one path twice just to have the file read, so equal paths must not be
    // answered early.
    for (std::uint64_t at = 0;; at += kMiB) {
        const std::size_t na = ReadUpTo(fa.Get(), pa.data(), kMiB, at);
        const std::size_t nb = ReadUpTo(fb.Get(), pb.data(), kMiB, at);
        if (na != nb || std::memcmp(pa.data(), pb.data(), na) != 0) {
            return false;
        }
        if (na == 0) {
            return true;
        }
    }
}

void CopyRange(const fs::path& from, const fs::path& to, std::uint64_t at, std::uint64_t length,
               bool truncate) {
    CFd in(from, O_RDONLY);
    CFd out(to, O_WRONLY | O_CREAT | (truncate ? O_TRUNC : 0));
    auto inAt = static_cast<off_t>(at);
    auto outAt = static_cast<off_t>(at);
    while (length > 0) {
        // The call moves both offsets itself, so only the length is counted down here. A range
        // reaching past the end of the source gets zero and stops the benchmark.
        const ssize_t moved = copy_file_range(in.Get(), &inAt, out.Get(), &outAt, length, 0);
        if (moved <= 0) {
            Die("copy_file_range %s: %s", from.c_str(), std::strerror(errno));
        }
        length -= static_cast<std::uint64_t>(moved);
    }
}

void CopyWhole(const fs::path& from, const fs::path& to) {
    CopyRange(from, to, 0, FileSize(from), true);
}

void Sync(const fs::path& directory) {
    CFd fd(directory, O_RDONLY | O_DIRECTORY);
    syncfs(fd.Get());
}

} // namespace bench
