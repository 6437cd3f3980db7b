// FileSystem.h is complete on its own: this file includes nothing before it and nothing else.
#include "filesystem/FileSystem.h"

namespace {

// A file system can be declared against the header alone.
class CNothingOpens final : public CFileSystem {
public:
    // Each `override` makes the compiler match the signature against CFileSystem, so changing a
    // virtual method there stops this file from building. The bodies need only compile: nothing
    // here makes an object of the class.
    ErrorOr<std::unique_ptr<CAbstractFile>> OpenFile(const wchar_t*, std::uint32_t) override {
        return std::error_code();
    }
    ErrorOr<void> RemoveFile(const wchar_t*) override { return std::error_code(); }
    ErrorOr<void> SyncDirectory(const wchar_t*) override { return std::error_code(); }
    ErrorOr<void> MakeDirectory(const wchar_t*) override { return std::error_code(); }
    ErrorOr<void> MakeDirectories(const wchar_t*) override { return {}; }
    ErrorOr<void> MoveReplacing(const wchar_t*, const wchar_t*) override { return std::error_code(); }
    // MoveFailure{} has to convert to MoveResult with what the header alone provides, so both
    // types must be complete there and not merely declared.
    MoveResult MoveIfNameFree(const wchar_t*, const wchar_t*) override { return MoveFailure{}; }
    MoveResult LinkIfNameFree(const wchar_t*, const wchar_t*) override { return MoveFailure{}; }
    ErrorOr<FreeSpace> QueryFreeSpace(const wchar_t*) override { return std::error_code(); }
    ErrorOr<VolumeType> QueryVolumeType(const wchar_t*) override { return std::error_code(); }
    ErrorOr<std::vector<std::wstring>> ListDirectory(const wchar_t*) override { return std::error_code(); }
    ErrorOr<void> MayWrite(const wchar_t*) override { return std::error_code(); }
    FileStatus QueryFileStatus(const wchar_t*, bool) override { return {}; }
    ErrorOr<FileIdentity> QueryFileIdentity(const wchar_t*) override { return std::error_code(); }
    ErrorOr<std::wstring> ResolvePath(const wchar_t*) override { return std::error_code(); }
    ErrorOr<std::wstring> AbsolutePath(const wchar_t*) override { return std::error_code(); }
};

// Checked while compiling: the mask must cover every bit of FILE_MODE_READWRITE. Were one of its
// bits outside the mask, the AND would drop it and the two sides would differ.
static_assert((FILE_MODE_READWRITE & FILE_MODE_ACCESS_MASK) == FILE_MODE_READWRITE);

} // namespace
