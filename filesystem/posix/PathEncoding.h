#pragma once

#include <optional>
#include <string>

// Wide paths of the system become byte paths for the kernel here, and only here.
//
// The system separates path components with '\', which becomes '/'. Characters are encoded as
// UTF-8. A byte that is not valid UTF-8 in a name read from the kernel is carried as the lone
// surrogate U+DC80..U+DCFF and turned back into that byte, so every name survives the round trip.

// Empty when the path holds a character that cannot be encoded.
std::optional<std::string> EncodePath(const wchar_t* path);
std::wstring DecodePath(const std::string& bytes);
