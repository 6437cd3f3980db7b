#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The CRC-32 of zlib and PNG (reflected polynomial 0xEDB88320, initial and final value 0xFFFFFFFF),
// computed by zlib.
// Feed a long input in pieces by passing the previous result as `crc`; start with 0.
std::uint32_t Crc32(const void* data, std::size_t size, std::uint32_t crc = 0);
// The CRC-32 of bytes A followed by bytes B from A's CRC-32 and B's, and B's length: what feeding B
// after A gives, without reading B again, so one pass over B serves several sums that take it.
std::uint32_t Crc32Combine(std::uint32_t crcA, std::uint32_t crcB, std::uint32_t lengthB);

// A CRC-32 as patchtool prints it: eight lowercase hex digits.
std::string Crc32Hex(std::uint32_t crc);
