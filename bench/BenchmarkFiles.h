#pragma once

// The file work every part of patch_benchmark does. The benchmark stops at the first failure: a
// figure measured on a half-made case says nothing.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/types.h>

namespace bench {

namespace fs = std::filesystem;

constexpr std::uint32_t kMiB = 1u << 20;

[[noreturn]] void Die(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A descriptor closed when it goes.
class CFd {
public:
    CFd(const fs::path& path, int flags, mode_t mode = 0644);
    ~CFd();
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return fd; }

private:
    int fd;
};

void WriteAll(int fd, const void* bytes, std::size_t length);
std::size_t ReadUpTo(int fd, void* bytes, std::size_t length, std::uint64_t at);
std::uint64_t FileSize(const fs::path& path);
std::string ReadText(const fs::path& path);
bool SameFile(const fs::path& a, const fs::path& b);

// Bytes [at, at + length) of `from` into the same place of `to`.
void CopyRange(const fs::path& from, const fs::path& to, std::uint64_t at, std::uint64_t length,
               bool truncate);
void CopyWhole(const fs::path& from, const fs::path& to);

// Writes back the dirty pages of the file system that holds `directory`.
void Sync(const fs::path& directory);

} // namespace bench
