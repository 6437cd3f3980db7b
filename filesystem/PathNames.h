#pragma once

#include <string>

// Joining and taking apart the file layer's paths as this platform reads them: on Windows both '\'
// and '/' separate components and a path may start with a drive or a share. Nothing here asks the
// system about the names.

// True when the platform can put every character of `path` in a name.
bool IsUsablePath(const std::wstring& path);

// `name` in the folder `folder`: one separator between them unless `folder` is empty or already
// ends in one (or, on Windows, is a bare drive such as "C:"); an absolute `name` stands alone.
std::wstring JoinNativePath(const std::wstring& folder, const std::wstring& name);

// The last component of `path`, empty when it ends in a separator: "b.bin" of "a/b.bin".
std::wstring NativeFileName(const std::wstring& path);

// `path` without its last component: "a" of "a/b.bin", empty for "b.bin", the root of a path that
// names one ("/" of "/a").
std::wstring NativeParentPath(const std::wstring& path);

// `path` with "." components and each ".." after a name taken out and the separators made one,
// without asking the system: "a/./b/../c" gives "a/c".
std::wstring LexicallyNormalPath(const std::wstring& path);

// True when a component of `path` is "..".
bool HasParentStep(const std::wstring& path);

// True when `folder`'s components begin `path`'s: `path` lies in `folder` (or is it), as far as
// the names tell.
bool PathIsWithin(const std::wstring& folder, const std::wstring& path);
