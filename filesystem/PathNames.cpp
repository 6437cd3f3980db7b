/*
 * Takes paths apart and joins them by converting to std::filesystem paths, using their purely
 * lexical operations and converting back. Each function starts with ToNativePath and has its own
 * answer for a path that it refuses: the text unchanged, an empty parent, or false.
 */
#include "filesystem/PathNames.h"

#include "NativeFileSystem.h"
#include "filesystem/NativePath.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

// A path whose characters this platform cannot put in a name is taken as it is: no file has it.

bool IsUsablePath(const std::wstring& path) {
    return ToNativePath(path).has_value();
}

std::wstring JoinNativePath(const std::wstring& folder, const std::wstring& name) {
    const auto nativeFolder = ToNativePath(folder);
    const auto nativeName = ToNativePath(name);
    if (!nativeFolder || !nativeName) {
        return folder.empty() ? name : folder + NATIVE_PATH_SEPARATOR + name;
    }
    // The `/` operator adds a separator only where one is needed, and an absolute name replaces
    // the folder: "a" and "/b" give "/b" on POSIX.
    return FromNativePath(*nativeFolder / *nativeName);
}

std::wstring NativeFileName(const std::wstring& path) {
    const auto native = ToNativePath(path);
    return native ? FromNativePath(native->filename()) : path;
}

std::wstring NativeParentPath(const std::wstring& path) {
    const auto native = ToNativePath(path);
    return native ? FromNativePath(native->parent_path()) : std::wstring();
}

std::wstring LexicallyNormalPath(const std::wstring& path) {
    const auto native = ToNativePath(path);
    return native ? FromNativePath(native->lexically_normal()) : path;
}

bool HasParentStep(const std::wstring& path) {
    const auto native = ToNativePath(path);
    // Whole components are compared, so "a/..b" has no parent step.
    return native &&
           std::any_of(native->begin(), native->end(), [](const fs::path& part) { return part == ".."; });
}

bool PathIsWithin(const std::wstring& folder, const std::wstring& path) {
    const auto nativeFolder = ToNativePath(folder);
    const auto nativePath = ToNativePath(path);
    if (!nativeFolder || !nativePath) {
        return false;
    }
    // The walk stops at the first differing component or at the end of the shorter path. "a/b"
    // holds "a/b/c", but not "a/bc", where "b" differs from "bc", nor "a", which ends first. An
    // empty folder holds every path.
    const auto [folderEnd, unused] =
        std::mismatch(nativeFolder->begin(), nativeFolder->end(), nativePath->begin(), nativePath->end());
    (void)unused;
    return folderEnd == nativeFolder->end();
}
