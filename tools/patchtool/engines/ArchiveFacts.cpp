#include "tools/patchtool/engines/ArchiveFacts.h"

#include "archive/ArchiveNames.h"
#include "archive/ArchivePath.h"
#include "archive/LooseResourceFile.h"
#include "filesystem/NativePath.h"
#include "tools/patchtool/commandline/Report.h"
#include "tools/patchtool/text/JsonWriter.h"
#include "tools/patchtool/text/TextFormat.h"
#include "tools/patchtool/text/Utf8.h"

std::optional<std::int64_t> ArchiveFileSize(CFileSystem& fileSystem, const std::wstring& directory,
                                            const wchar_t* name) {
    const std::wstring path = JoinPath(directory.c_str(), name);
    const std::unique_ptr<CAbstractFile> file = fileSystem.OpenFile(path.c_str(), FILE_MODE_READ);
    if (!file) {
        return std::nullopt;
    }
    return file->GetSize64();
}

bool ArchiveFileExists(const std::wstring& directory, const wchar_t* name) {
    const auto path = ToNativePath(JoinPath(directory.c_str(), name));
    std::error_code error;
    return path && std::filesystem::exists(*path, error);
}

std::string QuotedArchivePath(const std::wstring& directory, const wchar_t* name) {
    const std::wstring path = JoinPath(directory.c_str(), name);
    const auto native = ToNativePath(path);
    return native ? Quoted(*native) : "'" + ToUtf8(path) + "'";
}

bool RecordInsideDataFile(const ArchiveEntry& entry, std::uint64_t dataSize) {
    return entry.size == 0 || (entry.offset <= dataSize && entry.size <= dataSize - entry.offset);
}

ToolError ArchiveOpenError(CFileSystem& fileSystem, const std::wstring& directory, ArchiveOpenStatus status,
                           const std::error_code& reason) {
    switch (status) {
    case ArchiveOpenStatus::NotOpened:
    case ArchiveOpenStatus::Opened:
        break;
    case ArchiveOpenStatus::IndexNotOpened:
        return Cannot("open", JoinPath(directory.c_str(), ARCHIVE_INDEX_FILE_NAME), reason, {});
    case ArchiveOpenStatus::IndexWrongSize: {
        const std::optional<std::int64_t> size =
            ArchiveFileSize(fileSystem, directory, ARCHIVE_INDEX_FILE_NAME);
        return Refusal(JoinPath(directory.c_str(), ARCHIVE_INDEX_FILE_NAME),
                       (size ? "is " + GroupedNumber(static_cast<std::uint64_t>(*size)) + " bytes long"
                             : std::string("has the wrong size")) +
                           "; an index is " +
                           GroupedNumber(ARCHIVE_SHORT_ENTRY_COUNT * sizeof(ArchiveEntry)) + " bytes (" +
                           std::to_string(ARCHIVE_SHORT_ENTRY_COUNT) + " entries) or " +
                           GroupedNumber(ARCHIVE_LONG_ENTRY_COUNT * sizeof(ArchiveEntry)) + " bytes (" +
                           std::to_string(ARCHIVE_LONG_ENTRY_COUNT) + " entries)");
    }
    case ArchiveOpenStatus::IndexUnreadable:
        // "in full" follows the file's name, so the whole sentence is the message.
        return ToolError{
            {}, "cannot read " + QuotedArchivePath(directory, ARCHIVE_INDEX_FILE_NAME) + " in full", reason};
    case ArchiveOpenStatus::Held:
        return Refusal(JoinPath(directory.c_str(), ARCHIVE_DATA_FILE_NAME),
                       "is held by a patch that is running now: let it finish first");
    case ArchiveOpenStatus::DataNotOpened:
        return Cannot("open", JoinPath(directory.c_str(), ARCHIVE_DATA_FILE_NAME), reason, {});
    }
    return Refusal({}, "the archive set was not opened");
}

std::string ArchiveOpenReason(CFileSystem& fileSystem, const std::wstring& directory,
                              ArchiveOpenStatus status, const std::error_code& reason) {
    return ArchiveOpenError(fileSystem, directory, status, reason).Text();
}

std::string LooseFileDisplayName(std::uint32_t resourceNumber) {
    return "res\\" + ToUtf8(LooseFileName(resourceNumber));
}

std::string TargetText(const EntryTarget& target) {
    switch (target.kind) {
    case EntryTargetKind::IndexEntry:
        return "archive entry " + std::to_string(target.number);
    case EntryTargetKind::LooseFile:
        return "loose file " + LooseFileDisplayName(target.number);
    case EntryTargetKind::Refused:
        break;
    }
    return "refused";
}

std::string LooseFilePath(std::uint32_t resourceNumber) {
    const std::filesystem::path path =
        ToNativePath(ARCHIVE_RESOURCE_DIRECTORY_NAME).value_or(std::filesystem::path()) /
        ToNativePath(LooseFileName(resourceNumber)).value_or(std::filesystem::path());
    return ToUtf8(FromNativePath(path));
}

void WriteLooseFileJson(const std::optional<std::uint32_t>& resourceNumber, CJsonWriter& json) {
    json.Key("resource");
    resourceNumber ? json.Number(std::uint64_t{*resourceNumber}) : json.Null();
    json.Key("name");
    resourceNumber ? json.String(LooseFileDisplayName(*resourceNumber)) : json.Null();
    json.Key("path");
    resourceNumber ? json.String(LooseFilePath(*resourceNumber)) : json.Null();
}

void WriteTargetJson(const EntryTarget& target, CJsonWriter& json) {
    json.BeginObject();
    const char* kind = target.kind == EntryTargetKind::IndexEntry  ? "archiveEntry"
                       : target.kind == EntryTargetKind::LooseFile ? "looseFile"
                                                                   : "refused";
    json.Field("kind", kind);
    json.Field("text", TargetText(target));
    json.Key("index");
    target.kind == EntryTargetKind::IndexEntry ? json.Number(std::uint64_t{target.number}) : json.Null();
    WriteLooseFileJson(target.kind == EntryTargetKind::LooseFile ? std::optional<std::uint32_t>(target.number)
                                                                 : std::nullopt,
                       json);
    json.EndObject();
}
