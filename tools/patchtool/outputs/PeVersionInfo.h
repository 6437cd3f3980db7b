#pragma once

// The version information of a Windows executable (its version resource), as far as a patch's name
// and version are read and written: the fixed version numbers and the strings of the first string
// table, each with the room its value takes in the file. Found through the resource directory;
// every position comes from the file and is judged against its size before it is read.

#include "filesystem/AbstractFile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct VersionString {
    std::string key;            // "ProductName"
    std::u16string value;       // up to its first terminator
    std::uint64_t position = 0; // file position of the value's first character
    std::uint32_t room = 0;     // characters the value may hold, its terminator not counted
};

struct VersionInfo {
    // File position of the fixed part's four version words: file version (most and least
    // significant halves), then product version.
    std::uint64_t fixedVersionPosition = 0;
    std::vector<VersionString> strings;

    const VersionString* Find(std::string_view key) const;
};

// The version information of `file`, a PE file of `fileSize` bytes; nothing when it has none, when
// any part of the way to it is malformed, or when a read fails. Leaves the position anywhere.
std::optional<VersionInfo> ReadVersionInfo(CAbstractFile& file, std::int64_t fileSize);
