#pragma once

// The lines the patch run prints, each with its own line break, besides the container's refusals.
// Whatever foretells a run (patchtool's plan) prints these same lines.
constexpr const wchar_t* RUN_ARCHIVE_REFUSED = L"Can't open %ls\n"; // with the data file's name
constexpr const wchar_t* RUN_PROCESSING = L"Processing patch %u\n"; // with the record's entry number
constexpr const wchar_t* RUN_PAYLOAD_UNREADABLE = L"Can't read patch data\n";
constexpr const wchar_t* RUN_DONE = L"Done\n";
constexpr const wchar_t* RUN_FAILED = L"Failed\n";
constexpr const wchar_t* RUN_SUCCESS = L"Success!\n";
constexpr const wchar_t* RUN_PATCHES_FAILED = L"Patches failed: %u\n"; // with the count of failed records
