#pragma once

// Archive sets and patches for the tests of patchtool's plan, backup, restore and payload check,
// laid out in a scratch directory beside a copy of the real patcher.

#include "archive/ArchiveEntry.h"
#include "archive/LooseResourceFile.h"
#include "tests/e2e/PatchDirectory.h"
#include "tests/support/ScratchFiles.h"
#include "tools/containerwriter/ContainerWriter.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tooltest {

namespace fs = std::filesystem;
using testsupport::Bytes;

// The files of an archive set as a test snapshots them: path relative to the folder, bytes.
using Files = std::map<std::string, Bytes>;

// The set's own files (the index, the data file and the loose files), without the patch and
// the backups beside them.
inline Files ArchiveFiles(const fs::path& directory) {
    Files files;
    for (auto& [name, bytes] : e2e::Snapshot(directory)) {
        if (name.starts_with("DATA") || name.starts_with("res/D")) {
            files[name] = std::move(bytes);
        }
    }
    return files;
}

constexpr std::uint32_t ENTRY_SLOT = 128;
constexpr std::uint32_t PACKED_ENTRY = 7;
constexpr std::uint32_t LOOSE_FILES = 3;
constexpr std::uint64_t DATA_TAIL = 50;

// Distinct bytes, so a payload in the wrong place or cut short shows.
inline Bytes Pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
    }
    return bytes;
}

inline Bytes LooseFileBytes(const Bytes& payload) {
    LooseFileHeader header;
    BuildLooseFileHeader(static_cast<std::uint32_t>(payload.size()), header);
    Bytes bytes(LooseFileLength(static_cast<std::uint32_t>(payload.size())), 0);
    std::memcpy(bytes.data(), &header, sizeof(header));
    std::memcpy(bytes.data() + sizeof(header), payload.data(), payload.size());
    return bytes;
}

inline fs::path LoosePath(const fs::path& directory, std::uint32_t resourceNumber) {
    char name[16];
    std::snprintf(name, sizeof(name), "D%05u.bin", resourceNumber);
    return directory / "res" / name;
}

// `entryCount` plain entries, entry i holding 100 bytes at 128 * i, except PACKED_ENTRY, which is
// packed; a data file of those slots and DATA_TAIL bytes more; loose files 0 to LOOSE_FILES - 1.
inline void WriteArchive(const fs::path& directory, std::uint32_t entryCount) {
    std::vector<ArchiveEntry> entries(entryCount);
    for (std::uint32_t i = 0; i < entryCount; ++i) {
        entries[i] = ArchiveEntry{std::uint64_t{ENTRY_SLOT} * i, 100, 100, i == PACKED_ENTRY ? 1u : 0u};
    }
    Bytes index(entries.size() * sizeof(ArchiveEntry));
    std::memcpy(index.data(), entries.data(), index.size());
    testsupport::WriteFileBytes(directory / "DATA0.RKV", index);
    testsupport::WriteFileBytes(directory / "DATA1.RKV",
                                Pattern(std::uint64_t{ENTRY_SLOT} * entryCount + DATA_TAIL, 0x11));
    fs::create_directories(directory / "res");
    for (std::uint32_t r = 0; r < LOOSE_FILES; ++r) {
        testsupport::WriteFileBytes(LoosePath(directory, r),
                                    LooseFileBytes(Pattern(300 + r, static_cast<std::uint8_t>(0x40 + r))));
    }
}

// The bytes entry `entry` of WriteArchive's set holds.
inline Bytes EntryBytes(std::uint32_t entry) {
    const Bytes data = Pattern(std::uint64_t{ENTRY_SLOT} * (entry + 1), 0x11);
    return Bytes(data.begin() + std::ptrdiff_t{ENTRY_SLOT} * entry,
                 data.begin() + std::ptrdiff_t{ENTRY_SLOT} * entry + 100);
}

using Payloads = std::vector<std::pair<std::uint32_t, Bytes>>;

inline std::function<Bytes(std::uint64_t)> Container(const Payloads& payloads) {
    return [payloads](std::uint64_t executableSize) {
        CContainerWriter writer(executableSize);
        for (const auto& [entry, payload] : payloads) {
            writer.AddPayload(entry, payload);
        }
        return writer.Finish();
    };
}

inline std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

inline std::wstring Wide(const fs::path& path) {
    return path.wstring();
}

inline void MakeReadOnly(const fs::path& file) {
    fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

// A scratch directory of a platform that keeps read-only files is only removed once they can be
// written again.
inline void MakeWritable(const fs::path& file) {
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
}

// Whether this process can still open `file` for writing (a superuser can, whatever its mode says).
inline bool Writable(const fs::path& file) {
    std::FILE* stream = std::fopen(file.string().c_str(), "r+b");
    if (stream != nullptr) {
        std::fclose(stream);
    }
    return stream != nullptr;
}

} // namespace tooltest
