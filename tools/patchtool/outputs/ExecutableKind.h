#pragma once

#include "filesystem/AbstractFile.h"

// The two kinds of executable a patcher comes as.
enum class ExecutableKind {
    Unknown,
    Pe,  // Windows: "MZ", and "PE\0\0" where the DOS header points
    Elf, // Linux: "\x7FELF"
};

// Judged from the file's first bytes; the file's position is left anywhere.
ExecutableKind DetectExecutableKind(CAbstractFile& file);

// "a Windows executable (PE)", "a Linux executable (ELF)", "not an executable".
const char* ExecutableKindName(ExecutableKind kind);
