#include "ArchivePath.h"

#include "ArchiveNames.h"

std::wstring GetArchiveDirectory() {
    const std::wstring name = ARCHIVE_DATA_FILE_NAME;
    const std::size_t separator = name.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : name.substr(0, separator + 1);
}

std::wstring JoinPath(const wchar_t* directory, const wchar_t* name) {
    std::wstring path = directory;
    if (!path.empty() && path.back() != L'\\') {
        path += L'\\';
    }
    path += name;
    return path;
}
