#pragma once

#include <string>

// The full path of the running program's executable file, at any length; empty when the platform
// cannot tell it.
std::wstring GetExecutablePath();
