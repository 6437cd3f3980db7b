#pragma once

// Asks the platform to put the closed file at `path` on the disk before it returns, so a rename
// that follows cannot leave an empty file after a crash. True when the platform confirmed it.
bool SyncFileToDisk(const wchar_t* path);
