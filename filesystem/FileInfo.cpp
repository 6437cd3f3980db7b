/*
 * Keeps the name in a terminated buffer of its own; a null source gives an empty name, and Clone
 * copies through the constructor.
 */
#include "FileInfo.h"

#include <cwchar>

CFileInfo_Default::CFileInfo_Default(const wchar_t* source) {
    const std::size_t length = source ? std::wcslen(source) : 0;
    name = std::make_unique<wchar_t[]>(length + 1); // zero-filled, so the terminator is there
    if (length > 0) {
        std::wmemcpy(name.get(), source, length);
    }
}

std::unique_ptr<CFileInfo> CFileInfo_Default::Clone() const {
    return std::make_unique<CFileInfo_Default>(name.get());
}
