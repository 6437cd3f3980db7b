#pragma once

#include <string>

// The directory part of the data file's name, up to and including its last '\' or '/'; with the
// built-in name, the empty string, so the whole set lies in the current directory.
std::wstring GetArchiveDirectory();

// The directory, one NATIVE_PATH_SEPARATOR unless it is empty or already ends in one, then the name.
// Nothing else is done to either part: on Windows "res" and "D00042.bin" give "res\D00042.bin".
std::wstring JoinPath(const wchar_t* directory, const wchar_t* name);
