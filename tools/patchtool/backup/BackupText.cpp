/*
 * Renders a backup's description in two forms: lines of text for a person, and JSON members for a
 * program. Both work from the same header, origin, part list and verdict, and neither opens the
 * backup itself. A damaged backup is described as well, so the origin and the checksums are tested
 * before they are used.
 */
#include "tools/patchtool/backup/BackupText.h"

#include "archive/LooseResourceFile.h"
#include "tools/patchtool/engines/ArchiveFacts.h"
#include "tools/patchtool/engines/Crc32.h"
#include "tools/patchtool/text/JsonWriter.h"
#include "tools/patchtool/text/TextFormat.h"
#include "tools/patchtool/text/Utf8.h"
#include "tools/patchtool/text/Visible.h"

#include <ctime>

namespace {

// Gives the plain count of seconds when the time cannot be broken down or formatted. The result of
// localtime lies in storage that a later call may overwrite, so it is turned into text at once. A
// four-digit year makes 19 characters, which the 32 hold with the closing null.
std::string LocalTime(std::uint64_t seconds) {
    const auto time = static_cast<std::time_t>(seconds);
    const std::tm* local = std::localtime(&time);
    char text[32] = {};
    if (local == nullptr || std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", local) == 0) {
        return std::to_string(seconds) + " seconds after 1970";
    }
    return text;
}

} // namespace

std::string DescribeBackupText(const BackupDescription& description) {
    const BackupHeader& header = description.header;
    std::string text = "patch backup, format version " + std::to_string(header.version) + ", " +
                       GroupedNumber(description.fileLength) + " bytes, made " + LocalTime(header.createdAt) +
                       " (local time)\n";
    text += "of an archive of " + std::to_string(header.entryCount) + " entries with a data file of " +
            GroupedNumber(header.dataSize) + " bytes (index CRC-32 " + Crc32Hex(header.indexCrc) + ")\n";
    text += "for a patch of " + Counted(header.patchRecordCount, "record", "records") + " (table CRC-32 " +
            Crc32Hex(header.patchTableCrc) + ")\n";
    // A recorded origin is shown even for a damaged backup. Its absence is remarked on only for an
    // intact one, since in a damaged file the missing origin may be part of the damage. The
    // checksums below follow the same rule.
    if (description.origin) {
        text += "made in '" + Visible(description.origin->folder) +
                "': it restores only into the files it was made of there\n";
    } else if (description.intact) {
        text += "made in a folder it does not record: it restores only with --force\n";
    }
    std::size_t slots = 0;
    std::uint64_t slotBytes = 0;
    std::string looseNames;
    std::size_t looseCount = 0;
    // One pass gathers the counts, the byte total and the names, because the line below gives the
    // totals ahead of the names.
    for (const BackupPartInfo& part : description.parts) {
        if (part.kind == BackupPartKind::DataSlot) {
            ++slots;
            slotBytes += part.length;
        } else if (part.kind == BackupPartKind::LooseFile) {
            ++looseCount;
            // The separator goes in front of each name but the first, as in "res\D00000.bin,
            // res\D00005.bin". For a loose file the target is its resource number, which the
            // writer takes from a 32-bit value, so the cast loses nothing.
            looseNames += (looseNames.empty() ? "" : ", ") +
                          LooseFileDisplayName(static_cast<std::uint32_t>(part.target));
        }
    }
    text += "saves: the index file, " + Counted(description.touchedEntries.size(), "entry", "entries") +
            " the patch may rewrite, " + Counted(slots, "data slot", "data slots") + " (" +
            GroupedNumber(slotBytes) + " bytes), " + Counted(looseCount, "loose file", "loose files") +
            (looseNames.empty() ? std::string() : " (" + looseNames + ")") + "\n";
    if (description.checksums) {
        text += "checks: " + Counted(description.checksums->regions.size(), "region", "regions") +
                " of the data file (" + GroupedNumber(description.checksums->regionSize) + " bytes each), " +
                Counted(description.checksums->loose.size(), "loose file", "loose files") +
                " in the folder\n";
    } else if (description.intact) {
        text += "checks: none of the set beyond what it saves: it restores only with --force\n";
    }
    // The damage text is read only when the backup is not intact; the JSON form keeps to the same
    // rule.
    text += description.intact ? "whole: every length and checksum holds\n"
                               : "DAMAGED: " + description.damage + "; it cannot be restored\n";
    return text;
}

// Neither begins nor ends the enclosing object; the BeginObject and EndObject here belong to the
// elements of "parts". The folder, offset and damage are written as null when they do not apply,
// so a reader finds the same keys for each backup.
void DescribeBackupJson(const BackupDescription& description, CJsonWriter& json) {
    const BackupHeader& header = description.header;
    json.Field("kind", "backup");
    json.Field("version", header.version);
    json.Field("fileSize", description.fileLength);
    json.Field("createdAt", header.createdAt);
    json.Field("entryCount", header.entryCount);
    json.Field("dataSize", header.dataSize);
    // Checksums go out as the same hex text that the text form prints, so the two outputs can be
    // compared directly.
    json.Field("indexCrc32", Crc32Hex(header.indexCrc));
    json.Field("patchRecordCount", header.patchRecordCount);
    json.Field("patchTableCrc32", Crc32Hex(header.patchTableCrc));
    json.Key("folder");
    // The writer cuts an overlong folder name at a byte count, which can split a multi-byte
    // character, so the name passes through ValidUtf8 before it enters the JSON.
    description.origin ? json.String(ValidUtf8(description.origin->folder)) : json.Null();
    json.Key("touchedEntries");
    json.BeginArray();
    for (const std::uint32_t entry : description.touchedEntries) {
        json.Number(std::uint64_t{entry});
    }
    json.EndArray();
    json.Key("parts");
    json.BeginArray();
    for (const BackupPartInfo& part : description.parts) {
        json.BeginObject();
        // The start value serves IndexFile, whose case only breaks. With no default in the switch,
        // a compiler that warns about unhandled enumerators can point out a new kind that has no
        // name here.
        const char* kind = "index";
        switch (part.kind) {
        case BackupPartKind::IndexFile:
            break;
        case BackupPartKind::TouchedEntries:
            kind = "touchedEntries";
            break;
        case BackupPartKind::Origin:
            kind = "origin";
            break;
        case BackupPartKind::DataRegions:
            kind = "dataRegions";
            break;
        case BackupPartKind::LooseChecksums:
            kind = "looseChecksums";
            break;
        case BackupPartKind::DataSlot:
            kind = "dataSlot";
            break;
        case BackupPartKind::LooseFile:
            kind = "looseFile";
            break;
        }
        json.Field("kind", kind);
        json.Key("offset");
        // The target is a byte position for a data slot and a resource number for a loose file.
        // Each meaning gets its own member, so a slot at 4096 gives offset 4096 and passes no
        // loose file number on.
        part.kind == BackupPartKind::DataSlot ? json.Number(part.target) : json.Null();
        WriteLooseFileJson(part.kind == BackupPartKind::LooseFile
                               ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(part.target))
                               : std::nullopt,
                           json);
        json.Field("length", part.length);
        json.EndObject();
    }
    json.EndArray();
    json.Field("intact", description.intact);
    json.Key("damage");
    description.intact ? json.Null() : json.String(description.damage);
}
