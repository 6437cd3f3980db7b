#pragma once

// A fresh directory holding a copy of the built patcher with a container appended, run there as a
// user would run it, and the means to compare what it printed and left on disk.

#include "tests/support/Process.h"
#include "tests/support/ScratchFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace e2e {

using testsupport::Bytes;

inline const std::string PROMPT = "Press Any Key...";

inline std::filesystem::path PatcherPath() {
    return testsupport::OwnExecutableDirectory() / testsupport::ExecutableFileName("patcher");
}

// Every file and directory below `directory` with the bytes of each file; directory names end in '/'.
inline std::map<std::string, Bytes> Snapshot(const std::filesystem::path& directory) {
    std::map<std::string, Bytes> contents;
    for (const std::filesystem::directory_entry& entry :
         std::filesystem::recursive_directory_iterator(directory)) {
        const std::string name = std::filesystem::relative(entry.path(), directory).generic_string();
        if (entry.is_directory()) {
            contents[name + "/"] = {};
        } else {
            contents[name] = testsupport::ReadFileBytes(entry.path());
        }
    }
    return contents;
}

inline std::set<std::string> Names(const std::map<std::string, Bytes>& snapshot) {
    std::set<std::string> names;
    for (const auto& [name, contents] : snapshot) {
        names.insert(name);
    }
    return names;
}

// Bytes that differ with their position and the seed.
inline Bytes SeededBytes(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
    }
    return bytes;
}

// A valid archive set of 1207 plain entries: entry i holds 40 bytes at i * 64 of the data file.
inline void WriteSmallArchive(const std::filesystem::path& directory) {
    constexpr std::uint64_t entryCount = 1207;
    constexpr std::uint64_t slot = 64;
    Bytes index;
    Bytes data(entryCount * slot);
    for (std::uint64_t entry = 0; entry < entryCount; ++entry) {
        const std::uint64_t record[4] = {entry * slot, 40, 40, 0};
        const auto* raw = reinterpret_cast<const std::uint8_t*>(record);
        index.insert(index.end(), raw, raw + sizeof(record));
        const Bytes bytes = SeededBytes(40, static_cast<std::uint8_t>(entry));
        std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(entry * slot));
    }
    testsupport::WriteFileBytes(directory / "DATA0.RKV", index);
    testsupport::WriteFileBytes(directory / "DATA1.RKV", data);
}

// A patch directory: the patcher with a container, plus whatever a case puts beside it.
class CPatchDirectory {
public:
    // `buildContainer` is given the size of the executable the container is appended to.
    void InstallPatcher(const std::function<Bytes(std::uint64_t executableSize)>& buildContainer) {
        const std::filesystem::path patcher = directory / testsupport::ExecutableFileName("patcher");
        testsupport::CopyFile(PatcherPath(), patcher);
        testsupport::AppendFileBytes(patcher, buildContainer(std::filesystem::file_size(patcher)));
    }

    testsupport::ProcessResult Run() const {
        return testsupport::RunProcess(directory / testsupport::ExecutableFileName("patcher"),
                                       directory.Path(), "\n");
    }

    const testsupport::CScratchDirectory& Directory() const { return directory; }

private:
    testsupport::CScratchDirectory directory;
};

// `expected` is everything printed before the closing prompt.
inline void ExpectPrinted(const testsupport::ProcessResult& result, const std::string& expected) {
    ASSERT_TRUE(result.started) << "cannot start " << PatcherPath();
    EXPECT_EQ(result.standardOutput, testsupport::ConsoleText(expected) + PROMPT) << "standard error:\n"
                                                                                  << result.standardError;
    EXPECT_EQ(result.exitCode, 0);
}

} // namespace e2e
