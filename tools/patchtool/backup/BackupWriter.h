#pragma once

// Writing a backup: the selection of a plan, read from the archive that the plan opened and still
// holds, front to back into a sink.

#include "archive/DataArchive.h"
#include "filesystem/FileSystem.h"
#include "tools/patchtool/backup/BackupProgress.h"
#include "tools/patchtool/backup/BackupSelection.h"
#include "tools/patchtool/commandline/ToolResult.h"
#include "tools/patchtool/engines/RunPlan.h"

#include <cstdint>
#include <string>

// Where a backup's bytes go, front to back.
class CBackupSink {
public:
    virtual ~CBackupSink() = default;
    // Appends all `size` bytes; false when they could not all be written.
    virtual bool Put(const void* bytes, std::uint32_t size) = 0;
};

// Writes the backup of `plan`'s run, which overwrites `selection`, to `out`, reading the set from
// `archive` (opened by the plan and still held) in `directory` through `fileSystem`. On a failure
// what was written is no backup; a failure of `out` names no file, as the sink knows what failed.
Status WriteBackup(CFileSystem& fileSystem, const RunPlan& plan, const BackupSelection& selection,
                   const CDataArchive& archive, const std::wstring& directory, std::uint64_t createdAt,
                   CBackupSink& out, CBackupProgress* progress = nullptr);

// Plans the run of the patch `patchPath` in `directory` and writes its backup to `out`, holding the
// archive as a run holds it from the plan to the last byte. Refuses a patch that the patcher
// refuses and an archive that it cannot open, a running patch's among them, and fails when the
// plan does. `plan` and `selection` receive the plan and what the backup saves.
Status BackupForPatch(CFileSystem& fileSystem, const std::wstring& patchPath, const std::wstring& directory,
                      std::uint64_t createdAt, CBackupSink& out, RunPlan& plan, BackupSelection& selection,
                      CBackupProgress* progress = nullptr);

// Reads the backup just written to `path` back through the reader, as restore will read it: it
// must be a whole backup of `length` bytes. The failure names `name`, the file the user asked for.
Status ReadBackBackup(CFileSystem& fileSystem, const std::wstring& path, std::uint64_t length,
                      const std::wstring& name);
