#include "filesystem/NativePath.h"

// std::filesystem paths on this platform are wide already.
std::optional<std::filesystem::path> ToNativePath(const std::wstring& path) {
    return std::filesystem::path(path);
}

std::wstring FromNativePath(const std::filesystem::path& path) {
    return path.native();
}
