#pragma once

// A backup made by the tool's own writer straight into a file, for tests that back a set up
// without starting patchtool.

#include "NativeFileSystem.h"
#include "tests/tools/ArchiveSets.h"
#include "tools/patchtool/backup/BackupWriter.h"

#include <cstdint>
#include <memory>

namespace tooltest {

class CFileSink : public CBackupSink {
public:
    explicit CFileSink(CAbstractFile& setFile) : file(setFile) {}
    bool Put(const void* bytes, std::uint32_t size) override {
        return static_cast<bool>(file.Write(bytes, size));
    }

private:
    CAbstractFile& file;
};

// Writes into `backup` what running `patcher`'s patch in `directory` can change, dated `createdAt`.
inline Status WriteBackupFor(const fs::path& patcher, const fs::path& directory, const fs::path& backup,
                             std::uint64_t createdAt) {
    CNativeFileSystem fileSystem;
    const std::unique_ptr<CAbstractFile> out =
        FileOrNull(fileSystem.OpenFile(Wide(backup).c_str(), FILE_MODE_WRITE | FILE_MODE_CREATE));
    if (!out) {
        return Refusal(Wide(backup), "cannot be created");
    }
    RunPlan plan;
    BackupSelection selection;
    CFileSink sink(*out);
    return BackupForPatch(fileSystem, Wide(patcher), Wide(directory), createdAt, sink, plan, selection);
}

} // namespace tooltest
