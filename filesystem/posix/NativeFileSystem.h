#pragma once

// The build puts this folder on the include path of the code above the file layer on POSIX.
#include "FileSystem_Posix.h"

using CNativeFileSystem = CFileSystem_Posix;

// The separator that the system puts between the components of the paths it builds itself. Every
// other character of a path, a '\' included, is part of a name here.
constexpr wchar_t NATIVE_PATH_SEPARATOR = L'/';
