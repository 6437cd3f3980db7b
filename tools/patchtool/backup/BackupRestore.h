#pragma once

// Restoring a backup: checked whole, checked to belong to this archive and to be made of these very
// files, and only then written back.

#include "filesystem/FileSystem.h"
#include "tools/patchtool/backup/BackupFormat.h"
#include "tools/patchtool/backup/BackupProgress.h"
#include "tools/patchtool/commandline/ToolResult.h"

#include <cstdint>
#include <string>
#include <vector>

struct RestoreOptions {
    // Restores into a set other than the one the backup was made of (a copy of it, another
    // installation), into a set changed since the backup other than by its patch (the changed
    // bytes that the backup does not hold then stay as they are), into a set from which a loose
    // file the backup holds whole is gone (it is made again), or with a backup that cannot tell:
    // the user vouches for the folder. A set that cannot be brought back at all (an index of
    // another layout, a data file shorter than it was) is refused all the same.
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
    // Where the set's files are other files than those the backup was made of (after a remount or
    // in a copy) though the set's checksums say that its bytes are those: told, not refused; empty
    // when they are the files themselves.
    std::string identityNote;
    // Where the set differed from the backup beyond what the patch writes, when `force` let it
    // pass: what of those the backup does not hold (all but index records) is left as it was.
    std::vector<std::string> forcedDifferences;
    // Every byte of the set was compared with the backup when `wholeSetChecked`: what the restore
    // does not write by the recorded checksums before the writes (held against patch runs until
    // the restore ends), what it writes or cuts by the saved parts' CRC-32 and lengths, read back
    // after the writes. Else (a backup of a version without checksums of the set) only the bytes
    // put back were read back.
    bool checked = false;
    bool wholeSetChecked = false;
    // What stands at a loose file's name that the backup holds nothing of (a directory, a FIFO),
    // so no check covers it: "res\D00005.bin is a directory, not a file".
    std::vector<std::string> notHeld;
    // The saved loose files that were gone from the set and that the restore, as `force` let it,
    // put back: "res\D00000.bin".
    std::vector<std::string> putBackGone;
};

// Restores the backup `backupPath` into the archive in `directory` through `fileSystem`: checks the
// backup whole, then that the set is as it was when the backup was made wherever the patch does
// not write, that it is made of the very files the backup was made of, and that the disk has the
// room the restore takes; only then writes the index file, the slots, the data file's length and
// the loose files back (what frees space before what takes it), each part checked against its
// checksum as it is copied, and reads back what it wrote to compare it with the backup. Takes the
// archive the way a run does, so it refuses an archive that a running patch holds, and no patch
// runs on the set until the restore ends. A refusal
// writes nothing; a failure after the first write, a set that differs after the restore among
// them, is marked incomplete, and running the restore again completes it.
Expected<RestoreResult> RestoreBackup(CFileSystem& fileSystem, const std::wstring& backupPath,
                                      const std::wstring& directory, const RestoreOptions& options,
                                      CBackupProgress* progress = nullptr);
