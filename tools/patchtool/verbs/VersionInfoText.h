#pragma once

// How list and check show the name and version a Windows patch gives itself in its version
// information (the patcher's own unless build or diff named the patch).

#include "filesystem/AbstractFile.h"
#include "tools/patchtool/text/JsonWriter.h"

#include <optional>
#include <string>

// The strings that name a patch, as UTF-8; nothing for a file without version information (a
// Linux patch).
struct PatchNaming {
    std::string fileDescription;
    std::string productName;
    std::string fileVersion;
    std::string productVersion;
    std::string originalFilename;
};

std::optional<PatchNaming> ReadPatchNaming(CAbstractFile& file, std::int64_t fileSize);

// "version information: name 'Night Fix', version 1.2.0, file name 'night-fix.exe'\n", or nothing.
std::string PatchNamingLine(const std::optional<PatchNaming>& naming);

// "versionInfo": {...} or null.
void WritePatchNamingJson(const std::optional<PatchNaming>& naming, CJsonWriter& json);
