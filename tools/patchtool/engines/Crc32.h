#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The CRC-32 of zlib and PNG (reflected polynomial 0xEDB88320, initial and final value 0xFFFFFFFF),
// computed by zlib.
// Feed a long input in pieces by passing the previous result as `crc`; start with 0.
std::uint32_t Crc32(const void* data, std::size_t size, std::uint32_t crc = 0);

// A CRC-32 as patchtool prints it: eight lowercase hex digits.
std::string Crc32Hex(std::uint32_t crc);
