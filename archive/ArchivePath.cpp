#include "ArchivePath.h"

#include "ArchiveNames.h"
#include "NativeFileSystem.h"

std::wstring GetArchiveDirectory() {
    const std::wstring name = ARCHIVE_DATA_FILE_NAME;
    const std::size_t separator = name.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : name.substr(0, separator + 1);
}

std::wstring JoinPath(const wchar_t* directory, const wchar_t* name) {
    std::wstring path = directory;
    if (!path.empty() && path.back() != NATIVE_PATH_SEPARATOR) {
        path += NATIVE_PATH_SEPARATOR;
    }
    path += name;
    return path;
}
