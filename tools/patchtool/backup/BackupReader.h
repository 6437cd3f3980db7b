#pragma once

// Reading a backup file: whether it is one, what it says of itself, and whether it is whole.

#include "filesystem/AbstractFile.h"
#include "tools/patchtool/backup/BackupFormat.h"

// True when `file` begins with the backup magic; the position is left at the start.
bool LooksLikeBackup(CAbstractFile& file);

// Reads the backup file `file` whole and checks it; writes nothing. False only when it cannot be
// read at all or is not a backup; a damaged backup gives true with `intact` false.
bool DescribeBackup(CAbstractFile& file, BackupDescription& description);
