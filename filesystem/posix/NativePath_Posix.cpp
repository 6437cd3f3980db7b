/*
 * Converts between wide paths and std::filesystem::path by way of the kernel's bytes; a path that
 * cannot be encoded gives nullopt.
 */
#include "filesystem/NativePath.h"

#include "PathEncoding.h"

std::optional<std::filesystem::path> ToNativePath(const std::wstring& path) {
    auto bytes = EncodePath(path.c_str());
    if (!bytes) {
        return std::nullopt;
    }
    return std::filesystem::path(std::move(*bytes));
}

std::wstring FromNativePath(const std::filesystem::path& path) {
    return DecodePath(path.native());
}
