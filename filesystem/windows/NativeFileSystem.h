#pragma once

// The build puts this folder on the include path of the code above the file layer on Windows.
#include "FileSystem_Windows.h"

using CNativeFileSystem = CFileSystem_Windows;

// The separator that the system puts between the components of the paths it builds itself.
constexpr wchar_t NATIVE_PATH_SEPARATOR = L'\\';
