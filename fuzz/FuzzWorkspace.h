#pragma once

// What the archive fuzz targets share: a directory of their own to work in, files read and written
// around the code under test, and a check that ends the run with a message when an invariant fails.

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace fuzzspace {

using Bytes = std::vector<std::uint8_t>;

// Enters a fresh directory with a "res" folder. Writes stop at 1 MiB (a write past it falls short
// instead of ending the process), so an entry at a huge offset cannot fill the disk.
inline bool Enter(const char* name) {
    const auto directory = std::filesystem::temp_directory_path() /
                           (std::string(name) + "-" + std::to_string(std::random_device()()));
    std::error_code error;
    std::filesystem::create_directories(directory / "res", error);
    std::filesystem::current_path(directory, error);
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1 << 20, 1 << 20};
    return !error && setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

inline void Write(const char* path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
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

inline void Check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

} // namespace fuzzspace
