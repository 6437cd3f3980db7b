#pragma once

// What tells a patcher from any other executable: a section of its own, named
// PATCHER_MARKER_SECTION, whose bytes start with PATCHER_MARKER. patchtool builds patches only
// around an executable that has it. A section is part of the loaded image, so stripping keeps it,
// and signing only appends a certificate table; and it is found through the section table, so a
// program that merely holds these bytes (patchtool, which looks for them) is no patcher. The name
// fits the 8 bytes of a PE section header, so no string table (which stripping drops) names it.

#include <cstddef>

constexpr char PATCHER_MARKER_SECTION[] = ".patcher";
constexpr std::size_t PATCHER_MARKER_SECTION_LENGTH = sizeof(PATCHER_MARKER_SECTION) - 1;

struct PatcherMarkerBytes {
    char bytes[32];
};

constexpr PatcherMarkerBytes PATCHER_MARKER = {"this executable is a patcher 1"};

static_assert(PATCHER_MARKER_SECTION_LENGTH <= 8, "a PE section header holds 8 bytes of name");
static_assert(sizeof(PatcherMarkerBytes) == 32);
