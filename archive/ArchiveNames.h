#pragma once

// The built-in names of the archive set, relative to the current directory.
constexpr const wchar_t* ARCHIVE_INDEX_FILE_NAME = L"DATA0.RKV";
constexpr const wchar_t* ARCHIVE_DATA_FILE_NAME = L"DATA1.RKV";
constexpr const wchar_t* ARCHIVE_RESOURCE_DIRECTORY_NAME = L"res";
