#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

// A new, empty directory under the system's temporary directory, removed with everything in it
// when the object goes.
class CScratchDirectory {
public:
    CScratchDirectory();
    ~CScratchDirectory();
    CScratchDirectory(const CScratchDirectory&) = delete;
    CScratchDirectory& operator=(const CScratchDirectory&) = delete;

    const std::filesystem::path& Path() const { return path; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path / name; }

private:
    std::filesystem::path path;
};

// These throw std::runtime_error (or std::filesystem::filesystem_error) on failure, so a test
// cannot go on with a file it did not get.
void CopyFile(const std::filesystem::path& from, const std::filesystem::path& to);
Bytes ReadFileBytes(const std::filesystem::path& file);
void WriteFileBytes(const std::filesystem::path& file, const Bytes& bytes);
void AppendFileBytes(const std::filesystem::path& file, const Bytes& bytes);

} // namespace testsupport
