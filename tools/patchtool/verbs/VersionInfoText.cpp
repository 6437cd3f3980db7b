/*
 * Reads the strings by which a patch names itself and renders them as a line of text or a JSON
 * field. A file without version information travels through as an empty optional, which becomes an
 * empty string in text and null in JSON.
 */
#include "tools/patchtool/verbs/VersionInfoText.h"

#include "tools/patchtool/outputs/PeVersionInfo.h"
#include "tools/patchtool/text/Utf8.h"

std::optional<PatchNaming> ReadPatchNaming(CAbstractFile& file, std::int64_t fileSize) {
    const std::optional<VersionInfo> info = ReadVersionInfo(file, fileSize);
    if (!info) {
        return std::nullopt;
    }
    // A key that is absent gives an empty string, so one missing string does not discard the
    // others.
    const auto text = [&](const char* key) {
        const VersionString* found = info->Find(key);
        return found == nullptr ? std::string() : Utf16ToUtf8(found->value);
    };
    return PatchNaming{text("FileDescription"), text("ProductName"), text("FileVersion"),
                       text("ProductVersion"), text("OriginalFilename")};
}

std::string PatchNamingLine(const std::optional<PatchNaming>& naming) {
    if (!naming) {
        return {};
    }
    return "version information: name " + JsonString(naming->productName) + ", version " +
           JsonString(naming->productVersion) + ", file name " + JsonString(naming->originalFilename) + "\n";
}

void WritePatchNamingJson(const std::optional<PatchNaming>& naming, CJsonWriter& json) {
    // The key is written before the test, so the field is there in both cases; the caller must
    // have an object open.
    json.Key("versionInfo");
    if (!naming) {
        json.Null();
        return;
    }
    json.BeginObject();
    json.Field("fileDescription", naming->fileDescription);
    json.Field("productName", naming->productName);
    json.Field("fileVersion", naming->fileVersion);
    json.Field("productVersion", naming->productVersion);
    json.Field("originalFilename", naming->originalFilename);
    json.EndObject();
}
