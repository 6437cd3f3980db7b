/*
 * Builds paths for the files of the archive set and settles which spelling of a name the folder
 * holds. MatchSetName decides on a plain list of names; CSetFolder feeds it a listing taken once
 * in its constructor, and FindSetName does so for a single lookup. OpenSetFile turns to that
 * lookup only after opening the name as given has failed.
 */
#include "ArchivePath.h"

#include "ArchiveNames.h"
#include "NativeFileSystem.h"

#include <algorithm>
#include <utility>

std::wstring GetArchiveDirectory() {
    const std::wstring name = ARCHIVE_DATA_FILE_NAME;
    const std::size_t separator = name.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : name.substr(0, separator + 1);
}

std::wstring JoinPath(const wchar_t* directory, const wchar_t* name) {
    std::wstring path = directory;
    if (!path.empty() && path.back() != NATIVE_PATH_SEPARATOR) {
        path += NATIVE_PATH_SEPARATOR;
    }
    path += name;
    return path;
}

namespace {

wchar_t AsciiLower(wchar_t c) {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

bool SameIgnoringAsciiCase(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return AsciiLower(x) == AsciiLower(y);
           });
}

} // namespace

FoundName MatchSetName(const std::vector<std::wstring>& names, const std::wstring& directory,
                       const wchar_t* name) {
    FoundName found;
    found.path = JoinPath(directory.c_str(), name);
    // An exact match ends the search, so names in another case count only when the exact one is
    // absent.
    if (std::find(names.begin(), names.end(), name) != names.end()) {
        found.match = NameMatch::Exact;
        return found;
    }
    for (const std::wstring& candidate : names) {
        if (SameIgnoringAsciiCase(candidate, name)) {
            found.variants.push_back(candidate);
        }
    }
    // A lone variant moves into the path and the list is emptied, so only Ambiguous carries
    // variants: data1.rkv alone gives OtherCase, data1.rkv beside Data1.rkv gives Ambiguous.
    if (found.variants.size() == 1) {
        found.match = NameMatch::OtherCase;
        found.path = JoinPath(directory.c_str(), found.variants.front().c_str());
        found.variants.clear();
    } else if (found.variants.size() > 1) {
        found.match = NameMatch::Ambiguous;
        // Sorting makes the result independent of the listing's order.
        std::sort(found.variants.begin(), found.variants.end());
    }
    return found;
}

CSetFolder::CSetFolder(CFileSystem& fileSystem, std::wstring directory) : directory_(std::move(directory)) {
    if (ErrorOr<std::vector<std::wstring>> names = fileSystem.ListDirectory(directory_.c_str())) {
        names_ = std::move(*names);
        listed_ = true;
    }
}

FoundName CSetFolder::Find(const wchar_t* name) const {
    // Matching against the empty names_ would report every name as Missing; Exact leaves the
    // decision to the caller's open.
    if (!listed_) {
        return FoundName{NameMatch::Exact, JoinPath(directory_.c_str(), name), {}};
    }
    return MatchSetName(names_, directory_, name);
}

FoundName FindSetName(CFileSystem& fileSystem, const std::wstring& directory, const wchar_t* name) {
    return CSetFolder(fileSystem, directory).Find(name);
}

ErrorOr<std::unique_ptr<CAbstractFile>> OpenSetFile(CFileSystem& fileSystem, const std::wstring& directory,
                                                    const wchar_t* name, std::uint32_t flags,
                                                    std::wstring& path) {
    path = JoinPath(directory.c_str(), name);
    ErrorOr<std::unique_ptr<CAbstractFile>> file = fileSystem.OpenFile(path.c_str(), flags);
    if (file) {
        return file;
    }
    const std::error_code reason = file.Error();
    const FoundName found = FindSetName(fileSystem, directory, name);
    path = found.path;
    // Only OtherCase offers a new path to try; otherwise the first open's reason stands.
    if (found.match == NameMatch::OtherCase) {
        return fileSystem.OpenFile(path.c_str(), flags);
    }
    return reason;
}
