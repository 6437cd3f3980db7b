#pragma once

#include "filesystem/FileSystem.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The directory part of the data file's name, up to and including its last '\' or '/'; with the
// built-in name, the empty string, so the whole set lies in the current directory.
std::wstring GetArchiveDirectory();

// The directory, one NATIVE_PATH_SEPARATOR unless it is empty or already ends in one, then the name.
// Nothing else is done to either part: on Windows "res" and "D00042.bin" give "res\D00042.bin".
std::wstring JoinPath(const wchar_t* directory, const wchar_t* name);

// How a name of the archive set stands among the names of its folder. Windows finds "DATA1.RKV" as
// "data1.rkv" too; so does this system, on every platform: the exact name first, else the one name
// of the folder that differs from it in ASCII case alone.
enum class NameMatch {
    Exact,     // the folder holds the name as given (or the folder cannot be listed)
    OtherCase, // it holds one name that differs from it in case alone
    Missing,   // it holds neither
    Ambiguous, // it holds two or more names that differ from it in case alone, and not the name
};

struct FoundName {
    NameMatch match = NameMatch::Missing;
    // The directory joined with the name found: the folder's own spelling for OtherCase, the name as
    // given otherwise, so a file that is missing or ambiguous stays missing under its own name.
    std::wstring path;
    // Ambiguous: the names that each match, in the folder's spelling, sorted.
    std::vector<std::wstring> variants;
};

// `name` among `names`, as FindSetName decides.
FoundName MatchSetName(const std::vector<std::wstring>& names, const std::wstring& directory,
                       const wchar_t* name);

// One folder of the set, listed once through `fileSystem`, so that finding many names in it costs
// one listing. A folder that cannot be listed finds every name as given, as Exact: its open then
// fails or succeeds on its own. The names are those of the moment it was listed.
class CSetFolder {
public:
    CSetFolder(CFileSystem& fileSystem, std::wstring directory);

    FoundName Find(const wchar_t* name) const;
    const std::wstring& Directory() const { return directory_; }

private:
    std::wstring directory_;
    bool listed_ = false;
    std::vector<std::wstring> names_;
};

// `name` in `directory`, as a CSetFolder listed now finds it.
FoundName FindSetName(CFileSystem& fileSystem, const std::wstring& directory, const wchar_t* name);

// Opens `name` in `directory` with `flags` (never FILE_MODE_CREATE): the name as given first, else
// the one name that differs from it in case alone. `path` receives the path opened, or the one
// FindSetName gives when nothing opens. A failure is the first open's, unless the other name was
// tried: then it is that open's.
ErrorOr<std::unique_ptr<CAbstractFile>> OpenSetFile(CFileSystem& fileSystem, const std::wstring& directory,
                                                    const wchar_t* name, std::uint32_t flags,
                                                    std::wstring& path);
