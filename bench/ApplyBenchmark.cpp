// Applies a patch of several large payloads with the real patcher and prints how long it took and
// how much memory the patcher needed at most. The patcher holds one payload at a time, so its peak
// should stay near the largest payload, not the sum of them.
//
//   apply_benchmark [payload MiB] [payload count]      (defaults: 64 and 4)

#include "archive/ArchiveEntry.h"
#include "tools/containerwriter/ContainerWriter.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

fs::path PatcherBesideMe() {
    return fs::read_symlink("/proc/self/exe").parent_path() / "patcher";
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    const std::size_t count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 4;
    const std::size_t payloadSize = mib << 20;

    const fs::path directory = fs::temp_directory_path() / ("apply-benchmark-" + std::to_string(getpid()));
    fs::create_directories(directory);

    // Entries 0..count-1 each hold one byte, so every payload moves to the end of the data file.
    std::vector<ArchiveEntry> entries(ARCHIVE_SHORT_ENTRY_COUNT, ArchiveEntry{0, 0, 0, 0});
    for (std::size_t i = 0; i < count; ++i) {
        entries[i] = ArchiveEntry{32 * i, 1, 1, 0};
    }
    Bytes index(entries.size() * sizeof(ArchiveEntry));
    std::memcpy(index.data(), entries.data(), index.size());
    WriteFile(directory / "DATA0.RKV", index);
    WriteFile(directory / "DATA1.RKV", Bytes(32 * count, 0));

    {
        Bytes patch = ReadFile(PatcherBesideMe());
        CContainerWriter writer(patch.size());
        for (std::size_t i = 0; i < count; ++i) {
            writer.AddPayload(static_cast<std::uint32_t>(i),
                              Bytes(payloadSize, static_cast<std::uint8_t>(i + 1)));
        }
        const Bytes container = writer.Finish();
        patch.insert(patch.end(), container.begin(), container.end());
        WriteFile(directory / "patch", patch);
        fs::permissions(directory / "patch", fs::perms::owner_all);
    } // the buffers are gone before the fork, so the child's peak is the patcher's own

    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(directory.c_str()) != 0 || !std::freopen("/dev/null", "r", stdin) ||
            !std::freopen("/dev/null", "w", stdout)) {
            _exit(127);
        }
        execl("./patch", "patch", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const double totalMiB = static_cast<double>(mib * count);
    std::printf("payloads: %zu x %zu MiB\n", count, mib);
    std::printf("exit status: %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::printf("time: %.3f s (%.0f MiB/s)\n", seconds, totalMiB / seconds);
    std::printf("peak memory of the patcher: %.1f MiB (largest payload %zu MiB)\n",
                static_cast<double>(usage.ru_maxrss) / 1024.0, mib);
    std::printf("data file now: %.1f MiB\n",
                static_cast<double>(fs::file_size(directory / "DATA1.RKV")) / (1024.0 * 1024.0));
    fs::remove_all(directory);
    return 0;
}
