#pragma once

// The test builds put this folder, not the platform's, on the include path of the code above the
// file layer, so that code opens every file through the fault-injecting file system.
#include "tests/faultfs/FaultFileSystem.h"

using CNativeFileSystem = CFaultFileSystem;

constexpr wchar_t NATIVE_PATH_SEPARATOR = FAULT_PATH_SEPARATOR;
