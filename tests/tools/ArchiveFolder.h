#pragma once

// Small archive sets laid out by hand for the diff and describe tests, and what their entries and
// loose files read once they are on disk.

#include "archive/ArchiveEntry.h"
#include "archive/LooseResourceFile.h"
#include "filesystem/NativePath.h"
#include "filesystem/SystemError.h"
#include "tests/support/ScratchFiles.h"

#include "NativeFileSystem.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace archivefolder {

using testsupport::Bytes;

// Bytes that differ with the seed and are never all zero.
inline Bytes Filler(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(1 + (seed + i * 7 + (i >> 8)) % 251);
    }
    return bytes;
}

inline std::string LooseName(std::uint32_t resourceNumber) {
    char name[16];
    std::snprintf(name, sizeof(name), "D%05u.bin", resourceNumber);
    return name;
}

// A loose file as the patcher writes it: header, payload, zero fill to a multiple of 128.
inline Bytes LooseFileBytes(const Bytes& payload) {
    LooseFileHeader header{};
    BuildLooseFileHeader(static_cast<std::uint32_t>(payload.size()), header);
    Bytes file(sizeof(header));
    std::memcpy(file.data(), &header, sizeof(header));
    file.insert(file.end(), payload.begin(), payload.end());
    file.resize(LooseFileLength(static_cast<std::uint32_t>(payload.size())));
    return file;
}

// An archive set in the making: an index of `count` empty records, a data file and loose files.
struct ArchiveFolder {
    explicit ArchiveFolder(std::size_t count = ARCHIVE_SHORT_ENTRY_COUNT) : entries(count, ArchiveEntry{}) {}

    // Puts `bytes` at the end of the data file, in a slot of its own, and points entry `index` at it.
    ArchiveFolder& Append(std::size_t index, const Bytes& bytes, std::uint64_t packing = 0) {
        entries[index] = ArchiveEntry{data.size(), bytes.size(), bytes.size(), packing};
        data.insert(data.end(), bytes.begin(), bytes.end());
        data.resize((data.size() + 31) / 32 * 32);
        return *this;
    }
    // Writes `bytes` at `offset` of the data file and points entry `index` at them.
    ArchiveFolder& Place(std::size_t index, std::uint64_t offset, const Bytes& bytes) {
        if (data.size() < offset + bytes.size()) {
            data.resize(offset + bytes.size());
        }
        std::memcpy(data.data() + offset, bytes.data(), bytes.size());
        entries[index] = ArchiveEntry{offset, bytes.size(), bytes.size(), 0};
        return *this;
    }
    ArchiveFolder& Loose(std::uint32_t resourceNumber, const Bytes& payload) {
        looseFiles[resourceNumber] = LooseFileBytes(payload);
        return *this;
    }
    ArchiveFolder& LooseRaw(std::uint32_t resourceNumber, const Bytes& file) {
        looseFiles[resourceNumber] = file;
        return *this;
    }

    void Write(const std::filesystem::path& directory) const {
        std::filesystem::create_directories(directory / "res");
        Bytes index(entries.size() * sizeof(ArchiveEntry));
        std::memcpy(index.data(), entries.data(), index.size());
        testsupport::WriteFileBytes(directory / "DATA0.RKV", index);
        testsupport::WriteFileBytes(directory / "DATA1.RKV", data);
        for (const auto& [number, file] : looseFiles) {
            testsupport::WriteFileBytes(directory / "res" / LooseName(number), file);
        }
    }

    std::vector<ArchiveEntry> entries;
    Bytes data;
    std::map<std::uint32_t, Bytes> looseFiles;
};

// What an archive set on disk reads: each entry's stored bytes through its record, and each loose
// file's payload (its whole file when the header does not describe one).
struct ArchiveReading {
    std::vector<Bytes> entries;
    std::map<std::uint32_t, Bytes> looseFiles;
    bool operator==(const ArchiveReading&) const = default;
};

inline ArchiveReading ReadArchive(const std::filesystem::path& directory) {
    ArchiveReading reading;
    const Bytes index = testsupport::ReadFileBytes(directory / "DATA0.RKV");
    const Bytes data = testsupport::ReadFileBytes(directory / "DATA1.RKV");
    for (std::size_t at = 0; at + sizeof(ArchiveEntry) <= index.size(); at += sizeof(ArchiveEntry)) {
        ArchiveEntry entry;
        std::memcpy(&entry, index.data() + at, sizeof(entry));
        const std::uint64_t end = entry.offset + entry.size;
        reading.entries.push_back(end <= data.size()
                                      ? Bytes(data.begin() + static_cast<std::ptrdiff_t>(entry.offset),
                                              data.begin() + static_cast<std::ptrdiff_t>(end))
                                      : Bytes{0xEE});
    }
    for (std::uint32_t r = 0; r < LOOSE_RESOURCE_COUNT; ++r) {
        const std::filesystem::path path = directory / "res" / LooseName(r);
        if (!std::filesystem::exists(path)) {
            continue;
        }
        const Bytes file = testsupport::ReadFileBytes(path);
        std::uint32_t payloadSize = 0;
        if (file.size() >= sizeof(LooseFileHeader)) {
            std::memcpy(&payloadSize, file.data() + 4, sizeof(payloadSize));
        }
        reading.looseFiles[r] =
            file.size() >= sizeof(LooseFileHeader) + std::uint64_t{payloadSize}
                ? Bytes(file.begin() + sizeof(LooseFileHeader),
                        file.begin() + static_cast<std::ptrdiff_t>(sizeof(LooseFileHeader) + payloadSize))
                : file;
    }
    return reading;
}

// The system's words for why `path` cannot be opened for reading through the file layer.
inline std::string OpenFailureText(const std::filesystem::path& path) {
    CNativeFileSystem fileSystem;
    const ErrorOr<std::unique_ptr<CAbstractFile>> opened =
        fileSystem.OpenFile(FromNativePath(path).c_str(), FILE_MODE_READ);
    return opened ? "(it opens)" : SystemErrorText(opened.Error());
}

} // namespace archivefolder
