#pragma once

#include "archive/DataArchive.h"
#include "tests/support/ScratchFiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

using testsupport::Bytes;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// Distinct bytes, so a payload written in the wrong place or cut short shows.
inline Bytes Pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
    }
    return bytes;
}

inline Bytes IndexBytes(const std::vector<ArchiveEntry>& entries) {
    Bytes bytes(entries.size() * sizeof(ArchiveEntry));
    std::memcpy(bytes.data(), entries.data(), bytes.size());
    return bytes;
}

inline std::vector<ArchiveEntry> EntriesOf(const Bytes& index) {
    std::vector<ArchiveEntry> entries(index.size() / sizeof(ArchiveEntry));
    std::memcpy(entries.data(), index.data(), entries.size() * sizeof(ArchiveEntry));
    return entries;
}

inline bool operator==(const ArchiveEntry& a, const ArchiveEntry& b) {
    return a.offset == b.offset && a.size == b.size && a.storedSize == b.storedSize && a.packing == b.packing;
}

// Each test runs in a fresh directory of its own, which the archive takes as its current
// directory. A sample archive has `count` entries, entry i holding 100 bytes at offset 128 * i of
// the data file, so every entry has a 128-byte slot.
class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous = std::filesystem::current_path();
        std::filesystem::current_path(directory.Path());
    }

    void TearDown() override { std::filesystem::current_path(previous); }

    static std::vector<ArchiveEntry> SampleEntries(std::size_t count) {
        std::vector<ArchiveEntry> entries(count);
        for (std::size_t i = 0; i < count; ++i) {
            entries[i] = ArchiveEntry{128 * i, 100, 100, 0};
        }
        return entries;
    }

    // Writes the index and a data file that holds every entry's slot, then `extra` bytes.
    void MakeArchive(const std::vector<ArchiveEntry>& entries, std::size_t extra = 0) {
        WriteFileBytes("DATA0.RKV", IndexBytes(entries));
        WriteFileBytes("DATA1.RKV", Pattern(entries.size() * 128 + extra, 0x11));
    }

    void MakeLooseFile(std::uint32_t resourceNumber, const Bytes& contents) {
        std::filesystem::create_directories("res");
        WriteFileBytes(LoosePath(resourceNumber), contents);
    }

    static std::filesystem::path LoosePath(std::uint32_t resourceNumber) {
        char name[16];
        std::snprintf(name, sizeof(name), "D%05u.bin", resourceNumber);
        return std::filesystem::path("res") / name;
    }

    std::filesystem::path previous;
    testsupport::CScratchDirectory directory;
};
