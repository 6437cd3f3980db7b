#pragma once

// A file system image mounted through FUSE while a test runs, as a memory card or a drive shared
// with Windows is met on Linux: exFAT (exfat-fuse over a loop device) or FAT (fusefat over the
// image file). Mounting takes root, /dev/fuse and the programs; where any is missing the volume
// says why, for the test to skip with.

#include "tests/support/ScratchFiles.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace testsupport {

enum class FuseVolumeKind { ExFat, Fat };

class CFuseVolume {
public:
    // Makes an image of `size` bytes, formats it and mounts it.
    CFuseVolume(FuseVolumeKind kind, std::uint64_t size);
    // Unmounts it and lets the loop device go.
    ~CFuseVolume();
    CFuseVolume(const CFuseVolume&) = delete;
    CFuseVolume& operator=(const CFuseVolume&) = delete;

    bool Mounted() const { return mounted; }
    // Why the volume is not mounted; empty while it is.
    const std::string& Why() const { return why; }
    // The mount point, the volume's root folder.
    const std::filesystem::path& Root() const { return root; }
    // Unmounts the volume and mounts it again (exFAT through a loop device of its own again), as
    // taking a card out and putting it back does, read-only when `readOnly` (a card's lock switch);
    // false, with Why, when it is not mounted then.
    bool Remount(bool readOnly = false);

private:
    bool Mount();
    void Unmount();

    FuseVolumeKind kind;
    CScratchDirectory scratch;
    std::filesystem::path image;
    std::filesystem::path root;
    std::string loopDevice;
    bool mounted = false;
    bool readOnly = false;
    std::string why;
};

} // namespace testsupport
