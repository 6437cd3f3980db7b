#pragma once

// What the fuzz targets share: a directory of their own to work in, files read and written
// around the code under test, and a check that ends the run with a message when an invariant fails.

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace fuzzspace {

using Bytes = std::vector<std::uint8_t>;

// True while the working directory is still linked into the file system: a workspace removed from
// outside stays the working directory, with no links, and every open in it fails from then on.
inline bool WorkspaceIntact() {
    struct stat here {};
    return stat(".", &here) == 0 && here.st_nlink > 0;
}

// Ends the run with a message when an invariant fails. A workspace removed while the target ran fails
// every open, which would read as a fault of the code under test: that is reported as what it is.
inline void Check(bool holds, const char* what) {
    if (!holds) {
        if (WorkspaceIntact()) {
            std::fprintf(stderr, "invariant broken: %s\n", what);
        } else {
            std::fprintf(stderr, "workspace removed while the target ran (check \"%s\" failed on that)\n",
                         what);
        }
        std::abort();
    }
}

// Enters a new directory of this process's own under the temporary folder (TMPDIR), with a "res"
// folder. mkdtemp never hands out one that exists, so no other run's files or locks are shared. The
// directory goes when the process exits normally; after a crash it stays, with the crashing input's
// files. Writes stop at 1 MiB (a write past it falls short instead of ending the process), so an
// entry at a huge offset cannot fill the disk.
inline bool Enter(const char* name) {
    static std::filesystem::path workspace;
    std::error_code error;
    std::string path =
        (std::filesystem::temp_directory_path(error) / (std::string(name) + "-XXXXXX")).string();
    if (error || mkdtemp(path.data()) == nullptr) {
        return false;
    }
    workspace = path;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(workspace, ignored);
    });
    std::filesystem::create_directory(workspace / "res", error);
    std::filesystem::current_path(workspace, error);
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1 << 20, 1 << 20};
    return !error && setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// Writes the whole file or ends the run: a file left as the previous input had it would be judged
// as this input's.
inline void Write(const char* path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    Check(!out.fail(), "the workspace takes the input's files");
}

inline Bytes Read(const char* path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    Bytes bytes(in ? static_cast<std::size_t>(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// True when `a` and `b` agree on bytes [from, to) of `a`, both being at least that long.
inline bool SameRange(const Bytes& a, const Bytes& b, std::size_t from, std::size_t to) {
    return to <= from || (to <= a.size() && to <= b.size() &&
                          std::memcmp(a.data() + from, b.data() + from, to - from) == 0);
}

} // namespace fuzzspace
