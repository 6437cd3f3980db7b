#pragma once

#include "container/ContainerReader.h"
#include "container/PayloadBuffer.h"
#include "filesystem/AbstractFile.h"
#include "filesystem/FileSystem.h"

// Reads the patch container appended to the running executable and applies every record to the
// archive in the current directory. Everything it has to say goes to standard output.
void RunPatches();

// The same for the container at the end of the file `executablePath`; an empty path is a file that
// cannot be opened.
void RunPatchesFrom(const wchar_t* executablePath);

// Opens the archive of the current directory through `fileSystem` and applies the records of
// `container`, a container that `executable` carries and that passed every check, in table order.
void ApplyRecords(CFileSystem& fileSystem, CAbstractFile& executable, const PatchContainer& container);
// The same, reading the payloads through `buffer`.
void ApplyRecords(CFileSystem& fileSystem, CAbstractFile& executable, const PatchContainer& container,
                  CPayloadBuffer& buffer);
