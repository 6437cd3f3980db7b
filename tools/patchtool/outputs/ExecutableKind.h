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

// Whether `file`, an executable of `kind`, is a patcher: its section table (ELF, either class, little
// endian; or PE) names the patcher's marker section and that section starts with the marker. Only
// the headers, the section table and the marker's bytes are read, each judged against the file's
// size first; the position is left anywhere. False for any other file and when a read fails.
bool CarriesPatcherMarker(CAbstractFile& file, ExecutableKind kind);
