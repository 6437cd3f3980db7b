#pragma once

#include "ArchiveEntry.h"
#include "ArchiveNames.h"
#include "ArchivePath.h"
#include "filesystem/AbstractFile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The archive set of the current directory, held open for one patch run: the index file, whose
// records the archive keeps in memory as the authority for the run, and the data file that holds
// the entries' bytes. Destroying the archive closes both files; nothing is written back.
class CDataArchive {
public:
    CDataArchive() = default;
    CDataArchive(const CDataArchive&) = delete;
    CDataArchive& operator=(const CDataArchive&) = delete;

    // True when both files are open and the index is valid and loaded. The index is checked before
    // the data file is touched, and no file is created, written or cut. Called once, on a new
    // archive.
    bool Open();

    // Installs one payload under a patch entry number: numbers inside the index replace that entry,
    // the next LOOSE_RESOURCE_COUNT numbers overwrite loose resource files, and higher ones are
    // refused. True when the whole payload was installed.
    bool ReplaceEntry(std::uint32_t entryNumber, const void* payload, std::uint32_t payloadSize);

    // The in-memory index as the run sees it.
    const std::vector<ArchiveEntry>& GetEntries() const { return entries; }

private:
    bool ReplaceIndexedEntry(std::size_t index, const void* payload, std::uint32_t payloadSize);
    bool SeekDataEnd(std::uint64_t& end);

    // Released in reverse order of declaration.
    std::unique_ptr<CAbstractFile> dataFile;
    std::unique_ptr<CAbstractFile> indexFile;
    std::vector<ArchiveEntry> entries;
    std::wstring resourceDirectory;
};
