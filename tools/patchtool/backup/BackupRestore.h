#pragma once

// Restoring a backup: checked whole, checked to belong to this archive and to be made of these very
// files, and only then written back.

#include "filesystem/FileSystem.h"
#include "tools/patchtool/backup/BackupFormat.h"
#include "tools/patchtool/backup/BackupProgress.h"
#include "tools/patchtool/commandline/ToolResult.h"

#include <cstdint>
#include <string>

struct RestoreOptions {
    // Restores into a set other than the one the backup was made of (a copy of it, another
    // installation), or with a backup that cannot tell: the user vouches for the folder. The
    // checks of the archive's bytes hold all the same.
    bool force = false;
    // Runs every check and opens every file as a restore does, then stops: nothing is written.
    bool dryRun = false;
};

// What a restore put back, or would put back.
struct RestoreResult {
    BackupDescription backup;
    std::uint64_t dataSizeBefore = 0; // the data file's length before the restore
    // Why the folder might not be the one the backup was made of, when `force` let it pass; empty
    // when it is that folder.
    std::string forcedPast;
};

// Restores the backup `backupPath` into the archive in `directory` through `fileSystem`: checks the
// backup whole, then that it belongs to this archive and was made of these very files, and only
// then writes the index file, the slots, the data file's length and the loose files back, each
// part checked against its checksum as it is copied. Takes the archive the way a run does, so it
// refuses an archive that a running patch holds. A refusal writes nothing; a failure after the
// first write is marked incomplete, and running the restore again completes it.
Expected<RestoreResult> RestoreBackup(CFileSystem& fileSystem, const std::wstring& backupPath,
                                      const std::wstring& directory, const RestoreOptions& options,
                                      CBackupProgress* progress = nullptr);
