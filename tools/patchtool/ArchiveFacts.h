#pragma once

#include "archive/ArchiveEntry.h"
#include "archive/DataArchive.h"

#include <cstdint>
#include <optional>
#include <string>

// Why the patcher would not open the archive set in `directory`, in words for the user, for an
// archive whose Open stopped with `status` (not Opened). Takes the index file's size where that is
// the reason.
std::string ArchiveOpenReason(const std::wstring& directory, ArchiveOpenStatus status);

// The data file, `dataSize` bytes long, holds all the bytes that `entry` points at.
bool RecordInsideDataFile(const ArchiveEntry& entry, std::uint64_t dataSize);

// The size of the file `name` in `directory`, through the file layer; none when it cannot be opened.
std::optional<std::int64_t> ArchiveFileSize(const std::wstring& directory, const wchar_t* name);
