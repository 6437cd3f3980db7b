// patchtool list: what a patch carries, judged as the patcher judges it.

#include "archive/ArchiveEntry.h"
#include "archive/EntryNumbering.h"
#include "container/ContainerReader.h"
#include "main/RunMessages.h"
#include "tools/patchtool/backup/BackupReader.h"
#include "tools/patchtool/backup/BackupText.h"
#include "tools/patchtool/commandline/Progress.h"
#include "tools/patchtool/commandline/Report.h"
#include "tools/patchtool/commandline/Verb.h"
#include "tools/patchtool/engines/ArchiveFacts.h"
#include "tools/patchtool/engines/Crc32.h"
#include "tools/patchtool/engines/PatchChecksums.h"
#include "tools/patchtool/outputs/InputFile.h"
#include "tools/patchtool/text/JsonDocument.h"
#include "tools/patchtool/text/JsonWriter.h"
#include "tools/patchtool/text/TextFormat.h"
#include "tools/patchtool/text/Utf8.h"
#include "tools/patchtool/verbs/ArchiveArguments.h"
#include "tools/patchtool/verbs/VersionInfoText.h"

#include <optional>
#include <string>
#include <vector>

namespace {

// What one pass over the payloads found, a few bytes a record beside the table, so that memory
// stays bounded by the table however many records it holds.
struct PayloadFacts {
    // Indexed by table position, as is readable. An unreadable payload still gets an element, so
    // that later records keep their index; check readable before using the value.
    std::vector<std::uint32_t> crcs; // each payload's CRC-32, when readable
    std::vector<bool> readable;      // the payload lies within the file and could be read
    // Stays empty when each payload could be read. RunList tests for its presence, since 0 is a
    // valid record index.
    std::optional<std::size_t> firstUnreadable;
    // Comes from the same pass as the CRCs, so the payloads are not read a second time for it.
    ChecksumReport checksums;
};

// Reads every payload once, as the patcher would read it (the whole of it must lie within the
// file), for its CRC-32 and its checksum together.
PayloadFacts ReadPayloads(ToolContext& context, CAbstractFile& file, const PatchContainer& container) {
    PayloadFacts facts;
    facts.crcs.reserve(container.RecordCount());
    facts.readable.reserve(container.RecordCount());
    std::uint64_t total = 0;
    // Adds up the bytes the pass is expected to read. In a file of 1000 bytes, a record at offset
    // 900 with 200 bytes reaches past the end and adds 0, while one with 50 bytes adds 50.
    // Counting the first in full would leave the progress short of its total.
    for (std::uint32_t i = 0; i < container.RecordCount(); ++i) {
        const PatchRecord& record = container.records[i];
        total += LiesWithin(record.dataOffset, record.dataSize, container.fileSize) ? record.dataSize : 0;
    }
    CProgress progress(context, "list", total);
    // Shared by the two callbacks below: piece extends it, end stores it and sets it back to 0.
    std::uint32_t crc = 0;
    PayloadPass pass;
    // The listing shows a CRC whether or not the patch carries checksums, so the pass is told to
    // read every payload.
    pass.readEvery = true;
    pass.piece = [&](const unsigned char* bytes, std::uint32_t size) {
        // The CRC so far is the seed for the next piece, so a payload read as 4 and then 3 bytes
        // gets the CRC of its 7 bytes in one run.
        crc = Crc32(bytes, size, crc);
        progress.Advance(size);
    };
    // Appends without using the index, so it relies on one call per record, in table order. For an
    // unreadable payload the stored CRC is only a filler that keeps the vectors aligned.
    pass.end = [&](std::uint32_t index, bool readable) {
        facts.crcs.push_back(crc);
        facts.readable.push_back(readable);
        // Only the first one is kept, because the patcher stops there and RunList names that
        // record.
        if (!readable && !facts.firstUnreadable) {
            facts.firstUnreadable = index;
        }
        crc = 0;
    };
    // The callbacks refer to local variables, so the pass must be finished when this function
    // returns.
    facts.checksums = ReportChecksums(file, container, pass);
    return facts;
}

// Writes the listing as one JSON document. Each record has the same keys, with null where a value
// does not apply, so a reader need not test whether a key exists.
void WriteJson(const std::wstring& path, const PatchContainer& container, const PayloadFacts& facts,
               const std::optional<PatchNaming>& naming, ToolContext& context) {
    const ChecksumReport& checksums = facts.checksums;
    CJsonWriter json(context.out);
    // Opens the outer object as well, which the last EndObject below closes.
    BeginJsonDocument(json);
    json.NameField("file", path);
    json.Field("kind", "patch");
    json.Field("fileSize", container.fileSize);
    json.Field("version", container.trailer.version);
    json.Field("recordCount", container.RecordCount());
    json.Field("tableOffset", container.trailer.recordOffset);
    json.Field("certificateSize", container.certificateSize);
    WritePatchNamingJson(naming, json);
    json.Key("checksums");
    WriteChecksumsJson(checksums, json);
    json.Key("records");
    json.BeginArray();
    for (std::uint32_t i = 0; i < container.RecordCount(); ++i) {
        const PatchRecord& record = container.records[i];
        // A record of size 0 has nothing to write, which is a different case from a payload that
        // cannot be read.
        const bool skipped = record.dataSize == 0;
        json.BeginObject();
        json.Field("position", std::uint64_t{i});
        json.Field("entry", record.entryIndex);
        json.Field("size", record.dataSize);
        json.Key("target");
        // Only the patch is at hand, with no archive to give its real entry count, so the number
        // is resolved against the short entry count. The text listing does the same and the two
        // must agree.
        WriteTargetJson(ResolveEntryNumber(ARCHIVE_SHORT_ENTRY_COUNT, record.entryIndex), json);
        json.Field("offset", record.dataOffset);
        json.Field("skipped", skipped);
        // The braces fix the type as bool, since a vector<bool> element may come back as a proxy
        // object in some standard libraries.
        json.Field("readable", bool{facts.readable[i]});
        json.Key("crc32");
        // The CRC-32 of no bytes is 0, which would look like a real result for a skipped record,
        // so it is written as null. The fields skipped and readable tell which reason applies.
        if (facts.readable[i] && !skipped) {
            json.String(Crc32Hex(facts.crcs[i]));
        } else {
            json.Null();
        }
        WritePayloadChecksumJson(checksums, i, json);
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    json.Finish();
}

// Writes the same facts as WriteJson, as a heading and a table with one row per record.
void WriteText(const std::wstring& path, const PatchContainer& container, const PayloadFacts& facts,
               const std::optional<PatchNaming>& naming, ToolContext& context) {
    CPiecedText text(context.out);
    text += QuotedName(path) + ": patch format version " + std::to_string(container.trailer.version) + ", " +
            Counted(container.RecordCount(), "record", "records") + ", table at offset " +
            GroupedNumber(container.trailer.recordOffset) + ", file " +
            GroupedNumber(static_cast<std::uint64_t>(container.fileSize)) + " bytes\n";
    text += PatchNamingLine(naming);
    if (container.certificateSize != 0) {
        text += "signed: certificate table of " + GroupedNumber(container.certificateSize) + " bytes\n";
    }
    text += "checksums: " + facts.checksums.Summary() + "\n";
    // An empty table gets no heading. The widths 5, 5, 25, 13 and 13 and the gaps between them
    // must match those in the rows below.
    if (container.RecordCount() != 0) {
        text += "    #  entry  " + Padded("target", 25, Align::Left) + " " +
                Padded("size", 13, Align::Right) + "  " + Padded("offset", 13, Align::Right) + "  crc32\n";
    }
    // Each row is built in strings kept from row to row: a table may have millions.
    std::string line;
    std::string target;
    for (std::uint32_t i = 0; i < container.RecordCount(); ++i) {
        const PatchRecord& record = container.records[i];
        // Both strings are only appended to below, so without clearing them a row would repeat the
        // ones before it.
        line.clear();
        target.clear();
        AppendTargetText(target, ResolveEntryNumber(ARCHIVE_SHORT_ENTRY_COUNT, record.entryIndex));
        AppendPadded(line, CNumberText::Plain(i).Text(), 5, Align::Right);
        line += "  ";
        AppendPadded(line, CNumberText::Plain(record.entryIndex).Text(), 5, Align::Right);
        line += "  ";
        AppendPadded(line, target, 25, Align::Left);
        line += ' ';
        AppendPadded(line, CNumberText::Grouped(record.dataSize).Text(), 13, Align::Right);
        line += "  ";
        AppendPadded(line, CNumberText::Grouped(record.dataOffset).Text(), 13, Align::Right);
        line += "  ";
        // Size 0 is tested first, so that an empty record reads as skipped even when its offset
        // lies outside the file.
        if (record.dataSize == 0) {
            line += "(skipped: no payload)";
        } else if (facts.readable[i]) {
            line += Crc32Hex(facts.crcs[i]);
        } else {
            line += "(unreadable)";
        }
        line += '\n';
        text += line;
    }
}

// Tries the file as a backup first and as a patch second. The listing is printed before the
// verdict, so a damaged file is still described and the exit status then tells of the damage.
int RunList(const Invocation& invocation, ToolContext& context) {
    Expected<InputFile> opened = OpenFileOperand(invocation.operands[0], context.fileSystem);
    if (!opened) {
        return Fail(context, opened.Error());
    }
    InputFile& patch = *opened;
    const std::wstring& path = invocation.operands[0]; // the name the patch was opened by
    BackupDescription backup;
    // A false result means the file is not a backup, and the code goes on to judge it as a patch.
    if (DescribeBackup(*patch.file, backup)) {
        if (invocation.Has("json")) {
            CJsonWriter json(context.out);
            BeginJsonDocument(json);
            json.NameField("file", path);
            DescribeBackupJson(backup, json);
            json.EndObject();
            json.Finish();
        } else {
            context.out.Write(QuotedName(path) + ": " + DescribeBackupText(backup));
        }
        // An intact backup ends the run here; a damaged one has already been described when the
        // failure is reported.
        return backup.intact ? EXIT_OK
                             : Fail(context, QuotedName(path) + " is a damaged backup: " + backup.damage);
    }
    PatchContainer container;
    // Fills container as it judges. The records are used only after the status has turned out to
    // be Ready.
    const ContainerResult judged = JudgeContainer(*patch.file, container);
    // A read that failed judged nothing: it is named as such, never as a patch the patcher refuses.
    if (!judged && judged.Error().readFailed) {
        return Fail(context, Cannot("read", path, judged.Error().reason, "it stopped short"));
    }
    const ContainerStatus status = StatusOf(judged);
    if (status != ContainerStatus::Ready) {
        // The text names the refusal as the patcher sees it, while the last argument carries the
        // path for the failure report.
        return Fail(context, QuotedName(path) + " " + PatchRefusal(status), Refusal(path, ""));
    }

    // One pass serves both output formats, and it ends before the first line of the listing is
    // written.
    const PayloadFacts facts = ReadPayloads(context, *patch.file, container);
    const std::optional<PatchNaming> naming = ReadPatchNaming(*patch.file, container.fileSize);
    if (invocation.Has("json")) {
        WriteJson(path, container, facts, naming, context);
    } else {
        WriteText(path, container, facts, naming, context);
    }
    const ChecksumReport& checksums = facts.checksums;
    // A patch without checksums passes this test. Damage is reported ahead of an unreadable record
    // because it stops the patcher before any write, while the unreadable record stops it only
    // when reached.
    if (checksums.Carried() && !checksums.Intact()) {
        return Fail(context, QuotedName(path) + " is " + checksums.Summary() +
                                 "; the patcher stops before it writes: " +
                                 PatcherMessage(ContainerRefusal(ContainerStatus::Damaged)));
    }
    // Tests whether there is an index, not its value, so record 0 counts too.
    if (facts.firstUnreadable) {
        return Fail(context, QuotedName(path) + ": record " + std::to_string(*facts.firstUnreadable) +
                                 " lies outside the file; the patcher stops there: " +
                                 PatcherMessage(RUN_PAYLOAD_UNREADABLE));
    }
    return EXIT_OK;
}

constexpr OperandSpec OPERANDS[] = {{"PATCH", "a patch or a backup", OperandKind::PatchOrBackup}};

} // namespace

// A const at namespace scope is local to its source file unless declared extern. The option table
// is empty although RunList asks for "json", so that option has to be provided outside this table.
extern const Verb LIST_VERB = {
    "list",
    "show the payloads a patch carries",
    "PATCH",
    "Reads the container at the end of PATCH by the patcher's own rules and prints its format\n"
    "version and, for each record in table order: its position, entry number, what it replaces\n"
    "(an archive entry, a loose file res\\DNNNNN.bin, or refused), payload size, offset and CRC-32,\n"
    "and whether the patch carries checksums and they hold (see 'patchtool check').\n"
    "A patch the patcher would refuse gets the patcher's own message and exit status 2.\n\n"
    "A Windows patch shows the name, version and file name of its version information (see build\n"
    "--name). A signed patch shows the size of its certificate table. The line 'checksums:' says\n"
    "none, intact, or what is damaged first. The patcher's messages are Can't find patch data,\n"
    "Can't read patch header, Can't read patch info and Can't read patch data, the last also for\n"
    "damaged checksums.\n"
    "Given a backup file, list describes it: when it was made, of which archive, for which patch, what\n"
    "it saves, what it checks, and whether every checksum holds.\n\n"
    "Example: patchtool list patch.exe\n",
    {},
    1,
    1,
    RunList,
    OPERANDS,
};
