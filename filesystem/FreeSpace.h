#pragma once

#include <cstdint>

// The bytes that the caller could still write on the file system that holds `directory`. False
// when the platform cannot tell.
bool GetAvailableSpace(const wchar_t* directory, std::uint64_t& bytes);
