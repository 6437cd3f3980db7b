#pragma once

#include "filesystem/AbstractFile.h"

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

static_assert(std::endian::native == std::endian::little, "index records are read in the file's layout");

constexpr const wchar_t* ARCHIVE_INDEX_FILE_NAME = L"DATA0.RKV";
constexpr const wchar_t* ARCHIVE_DATA_FILE_NAME = L"DATA1.RKV";
constexpr const wchar_t* ARCHIVE_RESOURCE_DIRECTORY_NAME = L"res";

// One record of the index file, in the file's own layout.
struct ArchiveEntry {
    std::uint64_t offset;     // position in the data file of the entry's first byte
    std::uint64_t size;       // length of the entry
    std::uint64_t storedSize; // written equal to size
    std::uint64_t packing;    // 0 for a plain entry
};

static_assert(sizeof(ArchiveEntry) == 32 && std::is_trivially_copyable_v<ArchiveEntry>);

// The directory that holds the archive set, taken from the data file's name; with the built-in
// name, the empty string (the current directory).
std::wstring GetArchiveDirectory();
// The directory and the name joined by one backslash, unless the directory is empty or already ends
// in one.
std::wstring JoinPath(const wchar_t* directory, const wchar_t* name);

// The index file and the data file of the current directory, open for one patch run. Destroying
// the archive closes both files; nothing is written back.
class CDataArchive {
public:
    CDataArchive() = default;
    CDataArchive(const CDataArchive&) = delete;
    CDataArchive& operator=(const CDataArchive&) = delete;

    // True when both files are open and the index is valid and loaded. Creates, writes and cuts
    // no file. Called once, on a new archive.
    bool Open();
    // Installs one payload for a patch entry number. True when the whole payload is installed.
    bool ReplaceEntry(std::uint32_t entryNumber, const void* payload, std::uint32_t payloadSize);

private:
    // Members are released in reverse order: the table, then the index file, then the data file.
    std::unique_ptr<CAbstractFile> dataFile;
    std::unique_ptr<CAbstractFile> indexFile;
    std::vector<ArchiveEntry> entries;
    std::wstring resourceDirectory;
};
