#pragma once

// A small archive set under the fault-injecting file system: the index, the data file and one loose
// file, with the bytes a replacement should leave in each.

#include "FaultFileSystem.h"
#include "archive/LooseResourceFile.h"
#include "tests/archive/ArchiveFixture.h"

#include <string>

namespace faulttest {

constexpr std::size_t kEntry = 5;            // 100 bytes in the slot at 640..767 of the data file
constexpr std::size_t kDataEnd = 1207 * 128; // where an appended payload starts
constexpr std::uint32_t kResource = 8;       // the loose file res/D00008.bin
constexpr std::uint32_t kLooseOldSize = 10000;

inline bool EndsWith(const std::wstring& text, const wchar_t* suffix) {
    const std::wstring tail(suffix);
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

inline Bytes Overlay(Bytes base, std::size_t at, const Bytes& part, std::size_t length) {
    if (base.size() < at + length) {
        base.resize(at + length);
    }
    std::copy(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(length),
              base.begin() + static_cast<std::ptrdiff_t>(at));
    return base;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

inline Bytes LooseFileBytes(const Bytes& payload) {
    LooseFileHeader header;
    BuildLooseFileHeader(static_cast<std::uint32_t>(payload.size()), header);
    const auto* first = reinterpret_cast<const std::uint8_t*>(&header);
    Bytes file = Concat({Bytes(first, first + sizeof(header)), payload});
    file.resize(LooseFileLength(static_cast<std::uint32_t>(payload.size())));
    return file;
}

} // namespace faulttest
