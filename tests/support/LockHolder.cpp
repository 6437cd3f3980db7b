// Holds the lock on the archive index of its current directory, taken through the file layer as a
// patch run takes it, until it reads a line or its input ends. Prints "held" once it has the lock,
// or "refused" and exits with status 1 when it cannot get it.

#include "NativeFileSystem.h"
#include "archive/ArchiveNames.h"
#include "filesystem/AbstractFile.h"

#include <cstdio>

int main() {
    CNativeFileSystem fileSystem;
    const auto index = FileOrNull(fileSystem.OpenFile(ARCHIVE_INDEX_FILE_NAME, FILE_MODE_READWRITE));
    if (!index || !index->TryLock()) {
        std::puts("refused");
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
    }
    return 0;
}
