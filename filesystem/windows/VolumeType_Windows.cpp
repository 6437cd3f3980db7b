/*
 * Finds which file system holds a directory and what file size limit that implies. The query
 * confirms that the path exists, gets its volume's root, asks Windows for the file system's name
 * and looks that name up in a fixed table.
 */
#include "NativeFileSystem.h"

#include "filesystem/SystemError.h"

#include <windows.h>

namespace {

struct KnownType {
    const wchar_t* name;
    VolumeFileLimit fileLimit;
};

// The names GetVolumeInformationW gives; FAT12 and FAT16 volumes say "FAT".
constexpr KnownType KNOWN_TYPES[] = {
    {L"FAT", VolumeFileLimit::Below4GiB}, {L"FAT32", VolumeFileLimit::Below4GiB},
    {L"NTFS", VolumeFileLimit::None},     {L"exFAT", VolumeFileLimit::None},
    {L"ReFS", VolumeFileLimit::None},
};

std::string Narrow(const wchar_t* name) {
    std::string narrow;
    for (const wchar_t* c = name; *c != L'\0'; ++c) {
        // wchar_t is an unsigned UTF-16 unit on Windows, so a character outside the BMP becomes
        // two question marks.
        narrow += *c < 0x80 ? static_cast<char>(*c) : '?';
    }
    return narrow;
}

} // namespace

ErrorOr<VolumeType> CFileSystem_Windows::QueryVolumeType(const wchar_t* directory) {
    // Only null is refused here; an empty path stands for the current directory.
    if (directory == nullptr) {
        return InvalidPath();
    }
    // GetVolumePathNameW works on the path's words alone and answers for a path that names nothing.
    if (GetFileAttributesW(*directory == L'\0' ? L"." : directory) == INVALID_FILE_ATTRIBUTES) {
        return LastSystemError();
    }
    wchar_t root[MAX_PATH + 1] = {};
    wchar_t name[MAX_PATH + 1] = {};
    // The second call needs the root that the first fills in, and runs only if the first succeeds.
    if (GetVolumePathNameW(*directory == L'\0' ? L"." : directory, root, MAX_PATH) == FALSE ||
        GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH) == FALSE) {
        return LastSystemError();
    }
    // A name missing from the table is still a success: "CDFS" comes back with the limit Unknown.
    VolumeType told{Narrow(name), VolumeFileLimit::Unknown};
    for (const KnownType& known : KNOWN_TYPES) {
        if (lstrcmpiW(name, known.name) == 0) {
            told.fileLimit = known.fileLimit;
        }
    }
    return told;
}
