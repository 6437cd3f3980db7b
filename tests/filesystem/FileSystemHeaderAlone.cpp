// FileSystem.h is complete on its own: this file includes nothing before it and nothing else.
#include "filesystem/FileSystem.h"

namespace {

// A file system can be declared against the header alone.
class CNothingOpens final : public CFileSystem {
public:
    std::unique_ptr<CAbstractFile> OpenFile(const wchar_t*, std::uint32_t) override { return nullptr; }
    bool RemoveFile(const wchar_t*) override { return false; }
    bool SyncDirectory(const wchar_t*) override { return false; }
    bool MakeDirectory(const wchar_t*) override { return false; }
    std::error_code MakeDirectories(const wchar_t*) override { return {}; }
    bool MoveReplacing(const wchar_t*, const wchar_t*) override { return false; }
    MoveOutcome MoveIfNameFree(const wchar_t*, const wchar_t*) override { return MoveOutcome::Refused; }
    MoveOutcome LinkIfNameFree(const wchar_t*, const wchar_t*) override { return MoveOutcome::Refused; }
    bool QueryFreeSpace(const wchar_t*, FreeSpace&) override { return false; }
    bool QueryVolumeType(const wchar_t*, VolumeType&) override { return false; }
    bool ListDirectory(const wchar_t*, std::vector<std::wstring>&) override { return false; }
    bool MayWrite(const wchar_t*) override { return false; }
    FileStatus QueryFileStatus(const wchar_t*, bool) override { return {}; }
    bool QueryFileIdentity(const wchar_t*, FileIdentity&) override { return false; }
    std::error_code ResolvePath(const wchar_t*, std::wstring&) override { return {}; }
    std::error_code AbsolutePath(const wchar_t*, std::wstring&) override { return {}; }
};

static_assert((FILE_MODE_READWRITE & FILE_MODE_ACCESS_MASK) == FILE_MODE_READWRITE);

} // namespace
