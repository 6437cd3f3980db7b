// patchtool list: what a patch carries, judged as the patcher judges it.

#include "archive/ArchiveEntry.h"
#include "archive/EntryNumbering.h"
#include "container/ContainerReader.h"
#include "filesystem/NativePath.h"
#include "main/RunMessages.h"
#include "tools/patchtool/backup/BackupReader.h"
#include "tools/patchtool/backup/BackupText.h"
#include "tools/patchtool/commandline/Report.h"
#include "tools/patchtool/commandline/Verb.h"
#include "tools/patchtool/engines/ArchiveFacts.h"
#include "tools/patchtool/engines/Crc32.h"
#include "tools/patchtool/engines/PatchChecksums.h"
#include "tools/patchtool/outputs/InputFile.h"
#include "tools/patchtool/text/JsonWriter.h"
#include "tools/patchtool/text/TextFormat.h"
#include "tools/patchtool/text/Utf8.h"
#include "tools/patchtool/verbs/ArchiveArguments.h"

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t CRC_BUFFER_SIZE = 1 << 20;

const char* TargetKind(std::uint32_t entry) {
    switch (ResolveEntryNumber(ARCHIVE_SHORT_ENTRY_COUNT, entry).kind) {
    case EntryTargetKind::IndexEntry:
        return "entry";
    case EntryTargetKind::LooseFile:
        return "loose";
    case EntryTargetKind::Refused:
        break;
    }
    return "refused";
}

struct RecordView {
    PatchRecord record;
    bool skipped = false;  // dataSize 0: the patcher passes over it
    bool readable = false; // the payload lies within the file and could be read
    std::uint32_t crc = 0;
};

// Reads the payload through a fixed buffer for its CRC-32, as the patcher would read it: the
// whole of it must lie within the file.
bool PayloadCrc(InputFile& patch, std::int64_t fileSize, const PatchRecord& record, unsigned char* buffer,
                std::uint32_t& crc) {
    if (!LiesWithin(record.dataOffset, record.dataSize, fileSize) || !patch.file->Seek64(record.dataOffset)) {
        return false;
    }
    crc = 0;
    for (std::uint32_t left = record.dataSize; left > 0;) {
        const std::uint32_t piece = std::min(left, CRC_BUFFER_SIZE);
        if (patch.file->Read(buffer, piece) != piece) {
            return false;
        }
        crc = Crc32(buffer, piece, crc);
        left -= piece;
    }
    return true;
}

int RunList(const Invocation& invocation, ToolContext& context) {
    Expected<InputFile> opened = OpenFileOperand(invocation.operands[0], context.fileSystem);
    if (!opened) {
        return Fail(context, opened.Error().Text());
    }
    InputFile& patch = *opened;
    const fs::path& path = patch.path;
    BackupDescription backup;
    if (DescribeBackup(*patch.file, backup)) {
        if (invocation.Has("json")) {
            CJsonWriter json;
            json.BeginObject();
            json.Field("file", ToUtf8(FromNativePath(path), Utf8Mode::Strict));
            DescribeBackupJson(backup, json);
            json.EndObject();
            context.out.Write(json.Text());
        } else {
            context.out.Write(Quoted(path) + ": " + DescribeBackupText(backup));
        }
        return backup.intact ? EXIT_OK
                             : Fail(context, Quoted(path) + " is a damaged backup: " + backup.damage);
    }
    PatchContainer container;
    const ContainerStatus status = ReadContainer(*patch.file, container);
    if (status != ContainerStatus::Ready) {
        return Fail(context, Quoted(path) + " " + PatchRefusal(status));
    }

    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[CRC_BUFFER_SIZE]);
    if (!buffer) {
        return Fail(context, "out of memory for the read buffer");
    }
    std::vector<RecordView> views;
    std::optional<std::size_t> firstUnreadable;
    for (std::uint32_t i = 0; i < container.RecordCount(); ++i) {
        RecordView view{container.records[i]};
        view.skipped = view.record.dataSize == 0;
        view.readable =
            view.skipped || PayloadCrc(patch, container.fileSize, view.record, buffer.get(), view.crc);
        if (!view.readable && !firstUnreadable) {
            firstUnreadable = i;
        }
        views.push_back(view);
    }
    const ChecksumReport checksums = ReportChecksums(*patch.file, container);

    if (invocation.Has("json")) {
        CJsonWriter json;
        json.BeginObject();
        json.Field("file", ToUtf8(FromNativePath(path), Utf8Mode::Strict));
        json.Field("kind", "patch");
        json.Field("fileSize", container.fileSize);
        json.Field("version", container.trailer.version);
        json.Field("recordCount", container.RecordCount());
        json.Field("tableOffset", container.trailer.recordOffset);
        json.Field("certificateSize", container.certificateSize);
        json.Key("checksums");
        WriteChecksumsJson(checksums, json);
        json.Key("records");
        json.BeginArray();
        for (std::size_t i = 0; i < views.size(); ++i) {
            const RecordView& view = views[i];
            json.BeginObject();
            json.Field("position", std::uint64_t{i});
            json.Field("entry", view.record.entryIndex);
            json.Field("kind", TargetKind(view.record.entryIndex));
            json.Field("target",
                       TargetText(ResolveEntryNumber(ARCHIVE_SHORT_ENTRY_COUNT, view.record.entryIndex)));
            json.Field("size", view.record.dataSize);
            json.Field("offset", view.record.dataOffset);
            json.Field("skipped", view.skipped);
            json.Field("readable", view.readable);
            json.Key("crc32");
            if (view.readable && !view.skipped) {
                json.String(Crc32Hex(view.crc));
            } else {
                json.Null();
            }
            json.Key("checksum");
            if (i < checksums.payloads.size()) {
                json.String(PayloadVerdictName(checksums.payloads[i]));
            } else {
                json.Null();
            }
            json.EndObject();
        }
        json.EndArray();
        json.EndObject();
        context.out.Write(json.Text());
    } else {
        std::string text = Quoted(path) + ": patch format version " +
                           std::to_string(container.trailer.version) + ", " +
                           std::to_string(container.RecordCount()) +
                           (container.RecordCount() == 1 ? " record" : " records") + ", table at offset " +
                           std::to_string(container.trailer.recordOffset) + ", file " +
                           std::to_string(container.fileSize) + " bytes\n";
        if (container.certificateSize != 0) {
            text += "signed: certificate table of " + std::to_string(container.certificateSize) + " bytes\n";
        }
        text += "checksums: " + checksums.Summary() + "\n";
        if (!views.empty()) {
            text += "    #  entry  " + Padded("target", 25, Align::Left) + " " +
                    Padded("size", 10, Align::Right) + "  " + Padded("offset", 10, Align::Right) +
                    "  crc32\n";
        }
        for (std::size_t i = 0; i < views.size(); ++i) {
            const RecordView& view = views[i];
            std::string crc = view.skipped    ? "(skipped: no payload)"
                              : view.readable ? Crc32Hex(view.crc)
                                              : "(unreadable)";
            text += Padded(std::to_string(i), 5, Align::Right) + "  " +
                    Padded(std::to_string(view.record.entryIndex), 5, Align::Right) + "  " +
                    Padded(TargetText(ResolveEntryNumber(ARCHIVE_SHORT_ENTRY_COUNT, view.record.entryIndex)),
                           25, Align::Left) +
                    " " + Padded(std::to_string(view.record.dataSize), 10, Align::Right) + "  " +
                    Padded(std::to_string(view.record.dataOffset), 10, Align::Right) + "  " + crc + "\n";
        }
        context.out.Write(text);
    }
    if (checksums.Carried() && !checksums.Intact()) {
        return Fail(context, Quoted(path) + " is " + checksums.Summary() +
                                 "; the patcher stops before it writes: " +
                                 PatcherMessage(ContainerRefusal(ContainerStatus::Damaged)));
    }
    if (firstUnreadable) {
        return Fail(context, Quoted(path) + ": record " + std::to_string(*firstUnreadable) +
                                 " lies outside the file; the patcher stops there: " +
                                 PatcherMessage(RUN_PAYLOAD_UNREADABLE));
    }
    return EXIT_OK;
}

constexpr OptionSpec OPTIONS[] = {
    {"json", 0, "", "print one JSON document instead of the table"},
};

constexpr OperandSpec OPERANDS[] = {{"PATCH", "a patch or a backup", OperandKind::PatchOrBackup}};

} // namespace

extern const Verb LIST_VERB = {
    "list",
    "show the payloads a patch carries",
    "PATCH [--json]",
    "Reads the container at the end of PATCH by the patcher's own rules and prints its format\n"
    "version and, for each record in table order: its position, entry number, what it replaces\n"
    "(an archive entry, a loose file res\\DNNNNN.bin, or refused), payload size, offset and CRC-32,\n"
    "and whether the patch carries checksums and they hold (see 'patchtool check').\n"
    "A patch the patcher would refuse gets the patcher's own message and exit status 1.\n\n"
    "Example: patchtool list patch.exe\n",
    OPTIONS,
    1,
    1,
    RunList,
    OPERANDS,
};
