#include "tools/patchtool/engines/Crc32.h"

#include <zlib.h>

#include <cstdio>

std::uint32_t Crc32(const void* data, std::size_t size, std::uint32_t crc) {
    // zlib gives its initial value, not `crc`, for a null buffer, which an empty vector's data() is:
    // an empty piece in the middle of a long input would restart the sum.
    if (size == 0) {
        return crc;
    }
    // zlib's z_size_t takes any length in one call; its uLong is 32 bits on Windows, which a CRC fits.
    return static_cast<std::uint32_t>(crc32_z(crc, static_cast<const Bytef*>(data), size));
}

std::string Crc32Hex(std::uint32_t crc) {
    char text[9];
    std::snprintf(text, sizeof(text), "%08x", crc);
    return text;
}
