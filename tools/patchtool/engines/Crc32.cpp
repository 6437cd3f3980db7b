#include "tools/patchtool/engines/Crc32.h"

#include <zlib.h>

#include <cstddef>

std::uint32_t Crc32(const void* data, std::size_t size, std::uint32_t crc) {
    // zlib gives its initial value, not `crc`, for a null buffer, which an empty vector's data() is:
    // an empty piece in the middle of a long input would restart the sum.
    if (size == 0) {
        return crc;
    }
    // zlib's z_size_t takes any length in one call; its uLong is 32 bits on Windows, which a CRC fits.
    return static_cast<std::uint32_t>(crc32_z(crc, static_cast<const Bytef*>(data), size));
}

std::uint32_t Crc32Combine(std::uint32_t crcA, std::uint32_t crcB, std::uint32_t lengthB) {
    // zlib's length is a long, 32 bits on Windows: a longer B is taken in steps, A shifted past
    // each but the last by combining it with no bytes' sum.
    constexpr std::uint32_t STEP = 0x40000000;
    uLong crc = crcA;
    for (; lengthB > STEP; lengthB -= STEP) {
        crc = crc32_combine(crc, 0, static_cast<z_off_t>(STEP));
    }
    return static_cast<std::uint32_t>(crc32_combine(crc, crcB, static_cast<z_off_t>(lengthB)));
}

// Written digit by digit: list prints one a record, and a formatted print of each cost more than
// reading the records.
std::string Crc32Hex(std::uint32_t crc) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text(8, '0');
    for (std::size_t at = 8; at-- > 0; crc >>= 4) {
        text[at] = DIGITS[crc & 0xF];
    }
    return text;
}
