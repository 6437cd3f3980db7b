#pragma once

#include "ErrorOr.h"

#include <cstdint>

// What tells one file from every other on the machine while it exists: the volume that holds it
// and its number there. A copy of a file, however alike its bytes, has another identity; the same
// file reached by another name (a link, a renamed folder) has the same one. Rewriting a file in
// place keeps it; replacing it by another file of the same name does not.
struct FileIdentity {
    std::uint64_t volume; // POSIX: the device number; Windows: the volume serial number
    std::uint64_t file;   // POSIX: the inode number; Windows: the file index
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file or directory at `path`, following links; the platform's reason when it
// does not exist or the platform cannot tell, invalid_argument for a null path.
ErrorOr<FileIdentity> GetFileIdentity(const wchar_t* path);
