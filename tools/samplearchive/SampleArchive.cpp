// samplearchive: makes a small archive set to try the patcher on, and describes one.
//
//   samplearchive create <directory>     index, data file, loose files and sample payloads
//   samplearchive describe <directory>   one line per non-empty entry and per loose file
//
// The created directory holds DATA0.RKV (1207 entries), DATA1.RKV, res\D00000.bin to
// res\D00002.bin, and payloads/ with files named <entry>.bin ready for patchbuilder.

#include "archive/ArchiveEntry.h"
#include "archive/LooseResourceFile.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kFilledEntries = 12;
constexpr std::uint32_t kLooseFiles = 3;

bool WriteFile(const fs::path& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    return !out.fail();
}

bool WriteFile(const fs::path& path, const Bytes& bytes) {
    return WriteFile(path, bytes.data(), bytes.size());
}

Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Text that shows where it came from when the data file is dumped.
Bytes Text(const std::string& label, std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(label[i % label.size()]);
    }
    return bytes;
}

bool WriteLooseFile(const fs::path& path, const Bytes& payload) {
    LooseFileHeader header;
    BuildLooseFileHeader(static_cast<std::uint32_t>(payload.size()), header);
    Bytes file(reinterpret_cast<const std::uint8_t*>(&header),
               reinterpret_cast<const std::uint8_t*>(&header + 1));
    file.insert(file.end(), payload.begin(), payload.end());
    file.resize((file.size() + LOOSE_FILE_ALIGNMENT - 1) / LOOSE_FILE_ALIGNMENT * LOOSE_FILE_ALIGNMENT);
    return WriteFile(path, file);
}

std::string LooseName(std::uint32_t resource) {
    char name[16];
    std::snprintf(name, sizeof(name), "D%05u.bin", resource);
    return name;
}

int Create(const fs::path& directory) {
    std::error_code error;
    fs::create_directories(directory / "res", error);
    fs::create_directories(directory / "payloads", error);

    // Entries 0 to 11 hold text of varied lengths, each in a slot raised to a multiple of 32;
    // entry 4 is packed, so any replacement moves it. The rest of the index is empty.
    std::vector<ArchiveEntry> entries(ARCHIVE_SHORT_ENTRY_COUNT, ArchiveEntry{0, 0, 0, 0});
    Bytes data;
    for (std::size_t i = 0; i < kFilledEntries; ++i) {
        const Bytes bytes = Text("old entry " + std::to_string(i) + ". ", 40 + 23 * i);
        entries[i] = ArchiveEntry{data.size(), bytes.size(), bytes.size(), i == 4 ? 1u : 0u};
        data.insert(data.end(), bytes.begin(), bytes.end());
        data.resize((data.size() + 31) / 32 * 32);
    }
    bool written =
        WriteFile(directory / "DATA0.RKV", entries.data(), entries.size() * sizeof(ArchiveEntry)) &&
        WriteFile(directory / "DATA1.RKV", data);
    for (std::uint32_t r = 0; r < kLooseFiles; ++r) {
        written =
            written && WriteLooseFile(directory / "res" / LooseName(r), Text("old resource. ", 300 + 50 * r));
    }

    // Entry 3 keeps its slot length (in place), entry 7 grows (moves to the end), entry 4 is packed
    // (moves), and 1207 and 1208 overwrite the first two loose files.
    const struct {
        std::uint32_t entry;
        std::size_t size;
    } payloads[] = {{3, entries[3].size + 5},
                    {7, entries[7].size + 100},
                    {4, entries[4].size},
                    {1207, 1000},
                    {1208, 70000}};
    for (const auto& payload : payloads) {
        const fs::path path = directory / "payloads" / (std::to_string(payload.entry) + ".bin");
        written =
            written && WriteFile(path, Text("NEW " + std::to_string(payload.entry) + "! ", payload.size));
    }
    if (!written) {
        std::fprintf(stderr, "samplearchive: cannot write the sample in %s\n", directory.string().c_str());
        return 1;
    }
    std::printf("sample archive written to %s\n", directory.string().c_str());
    return 0;
}

std::uint32_t Word(const Bytes& bytes, std::size_t index) {
    std::uint32_t value = 0;
    if (bytes.size() >= 4 * (index + 1)) {
        std::memcpy(&value, bytes.data() + 4 * index, 4);
    }
    return value;
}

int Describe(const fs::path& directory) {
    const Bytes index = ReadFile(directory / "DATA0.RKV");
    std::vector<ArchiveEntry> entries(index.size() / sizeof(ArchiveEntry));
    std::memcpy(entries.data(), index.data(), entries.size() * sizeof(ArchiveEntry));
    const Bytes data = ReadFile(directory / "DATA1.RKV");
    std::printf("DATA0.RKV: %zu entries\nDATA1.RKV: %zu bytes\n", entries.size(), data.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ArchiveEntry& e = entries[i];
        if (e.size == 0 && e.offset == 0 && e.packing == 0) {
            continue;
        }
        std::string start;
        for (std::uint64_t k = e.offset; k < e.offset + 12 && k < data.size(); ++k) {
            start += static_cast<char>(data[k]);
        }
        std::printf("entry %4zu: offset %6llu size %6llu packing %llu  \"%s...\"\n", i,
                    static_cast<unsigned long long>(e.offset), static_cast<unsigned long long>(e.size),
                    static_cast<unsigned long long>(e.packing), start.c_str());
    }
    for (std::uint32_t r = 0; r < LOOSE_RESOURCE_COUNT; ++r) {
        const fs::path path = directory / "res" / LooseName(r);
        if (!fs::exists(path)) {
            continue;
        }
        const Bytes file = ReadFile(path);
        std::string start;
        for (std::size_t k = 2048; k < 2060 && k < file.size(); ++k) {
            start += static_cast<char>(file[k]);
        }
        std::printf("res\\%s: %zu bytes, payload %u in %u chunks  \"%s...\"\n", LooseName(r).c_str(),
                    file.size(), Word(file, 1), Word(file, 3), start.c_str());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "create") == 0) {
        return Create(argv[2]);
    }
    if (argc == 3 && std::strcmp(argv[1], "describe") == 0) {
        return Describe(argv[2]);
    }
    std::fprintf(stderr, "usage: samplearchive create|describe <directory>\n");
    return 2;
}
