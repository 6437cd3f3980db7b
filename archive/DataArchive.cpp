#include "DataArchive.h"

std::wstring GetArchiveDirectory() {
    return {};
}

std::wstring JoinPath(const wchar_t* directory, const wchar_t* name) {
    std::wstring path = directory;
    if (!path.empty() && path.back() != L'\\') {
        path += L'\\';
    }
    return path + name;
}

bool CDataArchive::Open() {
    return false;
}

bool CDataArchive::ReplaceEntry(std::uint32_t, const void*, std::uint32_t) {
    return false;
}
