#include "NativeFileSystem.h"
#include "PathEncoding.h"
#include "filesystem/SystemError.h"

#include <cstdio>
#include <cstring>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

namespace {

// ntfs3 names itself so; the older driver's magic is its boot sector's "NTFS".
constexpr unsigned long NTFS3_MAGIC = 0x7366746e;
constexpr unsigned long NTFS_MAGIC = 0x5346544e;

struct KnownType {
    unsigned long magic;
    const char* name;
    VolumeFileLimit fileLimit;
};

constexpr KnownType KNOWN_TYPES[] = {
    {MSDOS_SUPER_MAGIC, "vfat", VolumeFileLimit::Below4GiB},
    {EXT4_SUPER_MAGIC, "ext4", VolumeFileLimit::None}, // ext2 and ext3 share it, and hold 2 TiB too
    {TMPFS_MAGIC, "tmpfs", VolumeFileLimit::None},
    {BTRFS_SUPER_MAGIC, "btrfs", VolumeFileLimit::None},
    {XFS_SUPER_MAGIC, "xfs", VolumeFileLimit::None},
    {EXFAT_SUPER_MAGIC, "exfat", VolumeFileLimit::None},
    {NTFS3_MAGIC, "ntfs3", VolumeFileLimit::None},
    {NTFS_MAGIC, "ntfs", VolumeFileLimit::None},
};

// A FUSE file system tells the kernel only that it is one; the mount table names the program that
// serves it ("fuse.fusefat"), which says what it stores.
struct KnownServer {
    const char* type;
    VolumeFileLimit fileLimit;
};

constexpr KnownServer KNOWN_SERVERS[] = {
    {"fuse.fusefat", VolumeFileLimit::Below4GiB}, {"fuse.exfat", VolumeFileLimit::None},
    {"fuseblk.exfat", VolumeFileLimit::None},     {"fuse.ntfs-3g", VolumeFileLimit::None},
    {"fuseblk.ntfs-3g", VolumeFileLimit::None},
};

// The file system type that the mount table gives the mount of device `device`; empty when none.
std::string MountedType(dev_t device) {
    std::FILE* table = std::fopen("/proc/self/mountinfo", "re");
    if (table == nullptr) {
        return {};
    }
    std::string found;
    char line[4096];
    while (found.empty() && std::fgets(line, sizeof(line), table) != nullptr) {
        // "36 35 0:41 / /mnt rw,relatime - fuse.fusefat fusefat rw": the device is the third
        // field, the type the first after the lone "-".
        unsigned major = 0;
        unsigned minor = 0;
        if (std::sscanf(line, "%*u %*u %u:%u", &major, &minor) != 2 || makedev(major, minor) != device) {
            continue;
        }
        const char* separator = std::strstr(line, " - ");
        char type[256] = {};
        if (separator != nullptr && std::sscanf(separator + 3, "%255s", type) == 1) {
            found = type;
        }
    }
    std::fclose(table);
    return found;
}

} // namespace

ErrorOr<VolumeType> CFileSystem_Posix::QueryVolumeType(const wchar_t* directory) {
    const auto nativePath = directory ? EncodePath(*directory == L'\0' ? L"." : directory) : std::nullopt;
    if (!nativePath) {
        return InvalidPath();
    }
    struct statfs status {};
    if (statfs(nativePath->c_str(), &status) != 0) {
        return LastSystemError();
    }
    const auto magic = static_cast<unsigned long>(status.f_type);
    for (const KnownType& known : KNOWN_TYPES) {
        if (known.magic == magic) {
            return VolumeType{known.name, known.fileLimit};
        }
    }
    VolumeType told{};
    if (magic == FUSE_SUPER_MAGIC) {
        struct stat where {};
        told.name = stat(nativePath->c_str(), &where) == 0 ? MountedType(where.st_dev) : std::string();
        for (const KnownServer& known : KNOWN_SERVERS) {
            if (told.name == known.type) {
                told.fileLimit = known.fileLimit;
            }
        }
        if (told.name.empty()) {
            told.name = "fuse";
        }
    } else {
        char hex[32] = {};
        std::snprintf(hex, sizeof(hex), "0x%lx", magic);
        told.name = hex;
    }
    return told;
}
