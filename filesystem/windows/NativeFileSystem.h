#pragma once

// The build puts this folder on the include path of the code above the file layer on Windows.
#include "FileSystem_Windows.h"

using CNativeFileSystem = CFileSystem_Windows;
