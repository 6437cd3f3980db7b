#pragma once

// The build puts this folder on the include path of the code above the file layer on POSIX.
#include "FileSystem_Posix.h"

using CNativeFileSystem = CFileSystem_Posix;
