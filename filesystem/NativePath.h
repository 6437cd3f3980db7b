#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Conversions between the file layer's wide paths and std::filesystem paths, for the metadata,
// listing and renaming that the layer does not offer. Both name the same file.

// None when the path holds a character that the platform cannot put in a name.
std::optional<std::filesystem::path> ToNativePath(const std::wstring& path);
std::wstring FromNativePath(const std::filesystem::path& path);
