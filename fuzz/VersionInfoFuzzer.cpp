// Feeds arbitrary bytes, as a patch file, to the readers that list, check and build run on any
// executable: its kind, the patcher's marker, and the version information whose strings build
// overwrites in place. Faults may be injected into their reads. Checks: every place the version
// information names (the fixed version words, each string with its room and terminator) lies inside
// the file, so an edit made there cannot write past its end; a string's value fits its room and its
// terminator; the file is not changed.
//
// Input: one byte that picks a failing read (0: none), then the file's bytes.

#include "FuzzWorkspace.h"
#include "tests/faultfs/FaultFileSystem.h"
#include "tools/patchtool/outputs/ExecutableKind.h"
#include "tools/patchtool/outputs/PeVersionInfo.h"

using fuzzspace::Bytes;
using fuzzspace::Check;

namespace {

CFaultFileSystem fileSystem;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = fuzzspace::Enter("version-info-fuzz");
    Check(ready, "workspace");
    if (size < 1) {
        return 0;
    }
    const std::uint8_t fault = data[0];
    const Bytes image(data + 1, data + size);
    fuzzspace::Write("patch.exe", image.data(), image.size());
    const auto fileSize = static_cast<std::int64_t>(image.size());

    faultfs::Reset();
    if (fault != 0) {
        faultfs::FailAt(fault % 32 + 1, (fault & 0x80) ? FaultDuration::FromThenOn : FaultDuration::Once,
                        static_cast<ShortTransfer>((fault >> 5) % 4));
    }
    {
        const std::unique_ptr<CAbstractFile> file =
            FileOrNull(fileSystem.OpenFile(L"patch.exe", FILE_MODE_READ));
        Check(file != nullptr, "the file opens");
        faultfs::StartCounting();
        const ExecutableKind kind = DetectExecutableKind(*file);
        static_cast<void>(CarriesPatcherMarker(*file, kind));
        const std::optional<VersionInfo> info = ReadVersionInfo(*file, fileSize);
        faultfs::StopCounting();
        if (info) {
            Check(info->fixedVersionPosition + 16 <= image.size(), "the fixed version lies inside the file");
            for (const VersionString& string : info->strings) {
                Check(string.position + 2 * (std::uint64_t{string.room} + 1) <= image.size(),
                      "a string's room and terminator lie inside the file");
                Check(string.value.size() <= std::size_t{string.room} + 1, "a string's value fits its room");
            }
        }
    }
    faultfs::Reset();
    Check(fuzzspace::Read("patch.exe") == image, "the file is unchanged");
    return 0;
}
