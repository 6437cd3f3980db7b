#pragma once

// Private to the file layer: code above it reaches the platform through NativeFileSystem.h alone.
#ifndef PATCHER_FILE_LAYER_PRIVATE
#error "a header private to the file layer"
#endif

#include <optional>
#include <string>

// Wide paths of the system become byte paths for the kernel here, and only here.
//
// Characters are encoded as UTF-8, each one as it is: '/' separates components and '\' is part of a
// name, as the kernel sees them. A byte that is not valid UTF-8 in a name read from the kernel is
// carried as the lone surrogate U+DC80..U+DCFF and turned back into that byte, so every path
// survives the round trip byte for byte.

// Empty when the path holds a character that cannot be encoded.
std::optional<std::string> EncodePath(const wchar_t* path);
std::wstring DecodePath(const std::string& bytes);
