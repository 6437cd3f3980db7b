// Feeds arbitrary bytes to the patch run as the file it takes its container from, beside a small
// valid archive with one loose file, so every value of the trailer, the record table and the
// records reaches the code that judges them and the archive that applies them.

#include "FuzzWorkspace.h"
#include "archive/ArchiveEntry.h"
#include "main/PatchRun.h"

#include <cstdio>
#include <vector>

namespace {

// A fresh archive for every input, so what one input wrote cannot pile up for the next.
void WriteArchive() {
    std::vector<ArchiveEntry> entries(ARCHIVE_SHORT_ENTRY_COUNT, ArchiveEntry{0, 0, 0, 0});
    for (std::uint64_t i = 0; i < 16; ++i) {
        entries[i] = ArchiveEntry{64 * i, 40 + i, 40 + i, i % 5 == 4 ? 1u : 0u};
    }
    fuzzspace::Write("DATA0.RKV", entries.data(), entries.size() * sizeof(ArchiveEntry));
    const std::vector<char> data(64 * 16, 'd');
    fuzzspace::Write("DATA1.RKV", data.data(), data.size());
    const std::vector<char> loose(2048 + 128, 'r');
    fuzzspace::Write("res/D00000.bin", loose.data(), loose.size());
}

bool EnterWorkspace() {
    // The run reports on standard output; the fuzzer has no use for it.
    return fuzzspace::Enter("patch-run-fuzz") && std::freopen("/dev/null", "w", stdout) != nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = EnterWorkspace();
    fuzzspace::Check(ready, "workspace");
    WriteArchive();
    fuzzspace::Write("patch.bin", data, size);
    RunPatchesFrom(L"patch.bin");
    return 0;
}
