/*
 * Formats an image file in a scratch folder and mounts it by running the system's own tools, with
 * exFAT going through a loop device and FAT straight from the image. The constructor checks what
 * it needs in turn and stops at the first lack, leaving the reason in `why` and `mounted` false.
 * Mount reports success but leaves `mounted` for its callers to set, while Unmount clears it and
 * the loop device. Remount is the one followed by the other.
 */
#include "tests/support/FuseVolume.h"

#include "tests/support/Process.h"

#include <unistd.h>

namespace testsupport {

namespace {

namespace fs = std::filesystem;

// The program `name` where root finds it, or empty.
fs::path Program(const std::string& name) {
    // The folders are tried in this order and the first executable match wins; PATH is not
    // consulted.
    for (const char* folder : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        const fs::path candidate = fs::path(folder) / name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

std::string Trimmed(std::string text) {
    // The emptiness test comes first because back() on an empty string is undefined.
    // "/dev/loop0\n" becomes "/dev/loop0".
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

const char* KindName(FuseVolumeKind kind) {
    return kind == FuseVolumeKind::ExFat ? "exFAT" : "FAT";
}

} // namespace

// `image` and `root` are built from `scratch`, which works because the class declares `scratch`
// before them and members are initialised in declaration order.
CFuseVolume::CFuseVolume(FuseVolumeKind volumeKind, std::uint64_t size)
    : kind(volumeKind), image(scratch / "volume.img"), root(scratch / "mounted") {
    const std::string name = KindName(kind);
    if (geteuid() != 0) {
        why = "mounting " + name + " through FUSE takes root here";
        return;
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        why = "no /dev/fuse on this machine, so no " + name + " volume can be mounted";
        return;
    }
    const std::string format = kind == FuseVolumeKind::ExFat ? "mkfs.exfat" : "mkfs.vfat";
    const fs::path formatter = Program(format);
    if (formatter.empty()) {
        why = format + " is not installed";
        return;
    }
    fs::create_directory(root);
    { WriteFileBytes(image, {}); }
    fs::resize_file(image, size);
    const ProcessResult formatted = RunProcess(formatter, {image.string()}, scratch.Path());
    if (!formatted.started || formatted.exitCode != 0) {
        why = format + " failed: " + Trimmed(formatted.standardError);
        return;
    }
    mounted = Mount();
}

// The body runs before the members are destroyed, so the volume is unmounted while the scratch
// folder that holds its mount point still exists.
CFuseVolume::~CFuseVolume() {
    Unmount();
}

bool CFuseVolume::Mount() {
    const std::string mounter = kind == FuseVolumeKind::ExFat ? "mount.exfat-fuse" : "fusefat";
    const fs::path program = Program(mounter);
    if (program.empty()) {
        why = mounter + " is not installed";
        return false;
    }
    std::vector<std::string> arguments;
    if (kind == FuseVolumeKind::ExFat) {
        // exfat-fuse run by root mounts block devices only.
        const fs::path losetup = Program("losetup");
        // Without losetup an empty result stands in, whose `started` is false, so both failures
        // take the branch below and differ only in the message.
        const ProcessResult attached =
            losetup.empty() ? ProcessResult{}
                            : RunProcess(losetup, {"--find", "--show", image.string()}, scratch.Path());
        if (!attached.started || attached.exitCode != 0) {
            why = "no loop device for the exFAT image" +
                  (attached.started ? ": " + Trimmed(attached.standardError) : std::string(" (no losetup)"));
            return false;
        }
        // losetup prints the device's path with a line end, which must go before the path can
        // serve as an argument.
        loopDevice = Trimmed(attached.standardOutput);
        arguments = readOnly ? std::vector<std::string>{"-o", "ro", loopDevice, root.string()}
                             : std::vector<std::string>{loopDevice, root.string()};
    } else {
        // rw+ is fusefat's read-write mode; without it the volume is read-only.
        arguments = {"-o", readOnly ? "ro" : "rw+", image.string(), root.string()};
    }
    const ProcessResult run = RunProcess(program, arguments, scratch.Path());
    if (!run.started || run.exitCode != 0) {
        why = mounter + " failed: " + Trimmed(run.standardError + run.standardOutput);
        // `mounted` is still false here, so this only detaches the loop device that was attached
        // above.
        Unmount();
        return false;
    }
    why.clear();
    return true;
}

// The volume goes first because its mount still uses the loop device. Each half has its own guard,
// so a second call, such as the destructor's after a failed Mount, does nothing.
void CFuseVolume::Unmount() {
    if (mounted) {
        const fs::path umount = Program("umount");
        if (!umount.empty()) {
            RunProcess(umount, {root.string()}, scratch.Path());
        }
        mounted = false;
    }
    if (!loopDevice.empty()) {
        const fs::path losetup = Program("losetup");
        if (!losetup.empty()) {
            RunProcess(losetup, {"-d", loopDevice}, scratch.Path());
        }
        loopDevice.clear();
    }
}

bool CFuseVolume::Remount(bool setReadOnly) {
    Unmount();
    // Set before Mount, which picks its options from it. The argument defaults to false, so a
    // plain Remount() makes a read-only volume writable again.
    readOnly = setReadOnly;
    mounted = Mount();
    return mounted;
}

} // namespace testsupport
