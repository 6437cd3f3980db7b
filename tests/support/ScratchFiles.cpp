/*
 * Makes a private directory for a test and reads and writes whole files as bytes. Both writers
 * share one helper and differ just in open mode; stream errors stick, so one check at the end
 * covers the steps before it.
 */
#include "ScratchFiles.h"

#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testsupport {

namespace {

void WriteBytes(const std::filesystem::path& file, const Bytes& bytes, std::ios::openmode mode) {
    std::ofstream out(file, std::ios::binary | mode);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a full disk shows in the check below; the destructor would
    // drop that error.
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

} // namespace

CScratchDirectory::CScratchDirectory() {
    // Test programs may run side by side, so the name must not depend on this process alone.
    std::random_device entropy;
    // Widened before the shift, as moving a 32-bit value by 32 bits is undefined.
    std::mt19937_64 generator((std::uint64_t{entropy()} << 32) ^ entropy());
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path candidate = base / ("patcher-test-" + std::to_string(generator()));
        // False means the directory already exists, so another name is drawn; other errors throw.
        if (std::filesystem::create_directory(candidate)) {
            path = std::move(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot make a scratch directory under " + base.string());
}

CScratchDirectory::~CScratchDirectory() {
    // With an error code to fill, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void CopyFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

Bytes ReadFileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    Bytes bytes(in ? std::filesystem::file_size(file) : 0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that did not open or has shrunk fails the read; one that grew still has a byte to
    // peek at.
    if (!in || in.peek() != std::ifstream::traits_type::eof()) {
        throw std::runtime_error("cannot read " + file.string());
    }
    return bytes;
}

void WriteFileBytes(const std::filesystem::path& file, const Bytes& bytes) {
    WriteBytes(file, bytes, std::ios::trunc);
}

void AppendFileBytes(const std::filesystem::path& file, const Bytes& bytes) {
    WriteBytes(file, bytes, std::ios::app);
}

} // namespace testsupport
