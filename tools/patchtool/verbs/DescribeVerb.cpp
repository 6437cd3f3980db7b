// patchtool describe: what an archive set holds, as the patcher would see it.

#include "archive/ArchiveNames.h"
#include "archive/LooseResourceFile.h"
#include "filesystem/PathNames.h"
#include "tools/patchtool/commandline/Progress.h"
#include "tools/patchtool/commandline/Report.h"
#include "tools/patchtool/commandline/Verb.h"
#include "tools/patchtool/engines/ArchiveDescription.h"
#include "tools/patchtool/engines/ArchiveFacts.h"
#include "tools/patchtool/engines/Crc32.h"
#include "tools/patchtool/text/JsonDocument.h"
#include "tools/patchtool/text/JsonWriter.h"
#include "tools/patchtool/text/TextFormat.h"
#include "tools/patchtool/text/Utf8.h"

#include <optional>
#include <string>

namespace {

// How the dead space is counted, in the output's own words.
constexpr const char* DEAD_SPACE_MEANING =
    "bytes of the data file outside every non-empty entry's slot (its size raised to a multiple of 32)";

// Zero is the one value with a word of its own; any other is shown as its number, so 2 gives
// "packed 2".
std::string PackingText(std::uint64_t packing) {
    return packing == 0 ? "plain" : "packed " + std::to_string(packing);
}

// The same keys are written for every archive, opened or refused. What is not known becomes null
// instead of being left out, so a reader can count on each key being there. For that reason every
// Key call is followed by exactly one value, whichever way its condition goes.
void WriteJson(const ArchiveDescription& description, const std::wstring& directory, ToolContext& context) {
    CJsonWriter json(context.out);
    BeginJsonDocument(json);
    json.NameField("folder", directory);
    // Decides which of the layout's facts mean something: without an opened archive the entry
    // count and the dead space are null. The two file sizes have their own presence and may be
    // known even then.
    const bool opens = description.status == ArchiveOpenStatus::Opened;
    json.Field("archiveOpens", opens);
    json.Key("archiveRefusal");
    description.refusal ? json.String(ValidUtf8(description.refusal->Text())) : json.Null();
    json.Key("entryCount");
    opens ? json.Number(std::uint64_t{description.entryCount}) : json.Null();
    json.Key("indexSize");
    description.indexSize ? json.Number(*description.indexSize) : json.Null();
    json.Key("dataSize");
    description.dataSize ? json.Number(*description.dataSize) : json.Null();

    json.Key("entries");
    json.BeginArray();
    for (const EntryDescription& entry : description.entries) {
        json.BeginObject();
        // The index is the entry's place in the archive, while "entry" is the number a patch uses
        // to reach it. The second is null where no patch entry number leads to that place.
        json.Field("index", entry.index);
        json.Key("entry");
        entry.entryNumber ? json.Number(std::uint64_t{*entry.entryNumber}) : json.Null();
        json.Field("offset", entry.record.offset);
        json.Field("size", entry.record.size);
        json.Field("storedSize", entry.record.storedSize);
        json.Field("packing", entry.record.packing);
        json.Field("inDataFile", entry.inDataFile);
        json.Key("crc32");
        // There is a checksum only for an entry whose bytes lie in the data file; null keeps an
        // unread entry from looking like one with a checksum of zero.
        entry.inDataFile ? json.String(Crc32Hex(entry.crc32)) : json.Null();
        json.EndObject();
    }
    json.EndArray();

    json.Key("looseFiles");
    json.BeginArray();
    for (const LooseFileDescription& loose : description.looseFiles) {
        json.BeginObject();
        WriteLooseFileJson(loose.resourceNumber, json);
        json.Field("entry", loose.entryNumber);
        json.Field("fileSize", loose.fileSize);
        json.Field("wellFormed", loose.wellFormed);
        json.Key("payloadSize");
        // The sizes need only a header that could be read, whereas the checksum further down needs
        // a well-formed file. A file cut short can thus show its payload size and chunk count and
        // still have a null checksum.
        loose.headerRead ? json.Number(std::uint64_t{loose.payloadSize}) : json.Null();
        json.Key("chunkCount");
        loose.headerRead ? json.Number(std::uint64_t{loose.chunkCount}) : json.Null();
        json.Key("crc32");
        loose.wellFormed ? json.String(Crc32Hex(loose.crc32)) : json.Null();
        json.Field("cutShort", loose.cutShort);
        json.Key("notAFile");
        // An empty kind text stands for an ordinary file, so null here means there is nothing
        // unusual about it.
        KindText(loose.kind).empty() ? json.Null() : json.String(KindText(loose.kind));
        json.Key("leadsTo");
        loose.kind.leadsOutside ? json.String(ToUtf8(loose.kind.leadsTo, Utf8Mode::Strict)) : json.Null();
        json.EndObject();
    }
    json.EndArray();

    json.Key("deadSpace");
    opens ? json.Number(description.deadSpace) : json.Null();
    json.EndObject();
    json.Finish();
}

// "a link to '...', outside the folder": where writes to the file land.
std::string LeadsOutside(const PathKind& kind) {
    return "a link to " + QuotedName(kind.leadsTo) + ", outside the folder";
}

// Prints the same description for people. A refused archive still gets its data file line and its
// loose files; the table of entries and the dead space are left out.
void WriteText(const ArchiveDescription& description, const std::wstring& directory, ToolContext& context) {
    CPiecedText text(context.out);
    text += "archive in " + QuotedName(directory) + "\n";
    // Opened, the index passed its size check, so its size is that of its entries.
    if (description.refusal) {
        text += "layout: the patcher refuses this archive: " + description.refusal->Text() + "\n";
    } else {
        text += "layout: " + std::to_string(description.entryCount) + " entries (DATA0.RKV, " +
                GroupedNumber(description.entryCount * sizeof(ArchiveEntry)) + " bytes)\n";
    }
    // The parentheses around each choice are needed, because + binds tighter than the conditional
    // operator. The data file's size is tested by itself, as it does not depend on whether the
    // layout was accepted.
    text += "data file: " +
            (description.dataSize
                 ? "DATA1.RKV, " + GroupedNumber(static_cast<std::uint64_t>(*description.dataSize)) + " bytes"
                 : std::string("none that can be opened")) +
            (description.dataKind.leadsOutside ? "; " + LeadsOutside(description.dataKind) : std::string()) +
            "\n";
    if (description.indexKind.leadsOutside) {
        text += "index file: DATA0.RKV is " + LeadsOutside(description.indexKind) + "\n";
    }

    if (description.status == ArchiveOpenStatus::Opened) {
        text += Counted(description.entries.size(), "non-empty entry", "non-empty entries");
        if (!description.entries.empty()) {
            // The heading matches the widths used for the rows: 7 for the entry, 1 and 14 for the
            // offset, 1 and 14 for the size, then two blanks and 9 for the packing. Change the two
            // together.
            text += ":\n  entry         offset           size  packing    crc32";
        }
        text += "\n";
        for (const EntryDescription& entry : description.entries) {
            // A space between the columns, however long the numbers grow.
            text += Padded(std::to_string(entry.index), 7, Align::Right) + " " +
                    Padded(GroupedNumber(entry.record.offset), 14, Align::Right) + " " +
                    Padded(GroupedNumber(entry.record.size), 14, Align::Right) + "  " +
                    Padded(PackingText(entry.record.packing), 9, Align::Left) + "  ";
            text += entry.inDataFile ? Crc32Hex(entry.crc32) : "(outside the data file)";
            if (!entry.entryNumber) {
                text += "  (no patch entry number reaches it)";
            }
            text += "\n";
        }
    }

    text += Counted(description.looseFiles.size(), "loose file", "loose files") + " in res";
    if (!description.looseFiles.empty()) {
        // Laid out for a 14-character name such as res\D00000.bin after the entry column, then 15
        // for the payload and 8 for the chunks, as the rows below pad them.
        text += ":\n  entry  file                  payload  chunks  header";
    }
    text += "\n";
    for (const LooseFileDescription& loose : description.looseFiles) {
        text += Padded(std::to_string(loose.entryNumber), 7, Align::Right) + "  " +
                LooseFileDisplayName(loose.resourceNumber);
        // The order of the tests matters: something that is not an ordinary file is named as such
        // before its header is considered, and the last branch takes what is neither well-formed
        // nor cut short. Where the payload and chunk columns stay empty, 25 blanks replace them:
        // 15 and 8 for the columns and 2 before the header text.
        if (!KindText(loose.kind).empty()) {
            text += "                         " + KindText(loose.kind); // under "header"
        } else if (loose.wellFormed) {
            text += Padded(GroupedNumber(loose.payloadSize), 15, Align::Right) +
                    Padded(std::to_string(loose.chunkCount), 8, Align::Right) + "  well-formed, crc32 " +
                    Crc32Hex(loose.crc32);
        } else if (loose.cutShort) {
            // The sizes come from the header, which was readable; the full length is worked out
            // from its payload size and set against the length the file has.
            text += Padded(GroupedNumber(loose.payloadSize), 15, Align::Right) +
                    Padded(std::to_string(loose.chunkCount), 8, Align::Right) + "  cut short (" +
                    GroupedNumber(static_cast<std::uint64_t>(loose.fileSize)) + " of its " +
                    GroupedNumber(LooseFileLength(loose.payloadSize)) + " bytes)";
        } else {
            text += "                         not well-formed (a file of " +
                    GroupedNumber(static_cast<std::uint64_t>(loose.fileSize)) + " bytes)";
        }
        // Added after whichever state was printed, since a link out of the folder can lead to a
        // file in good order as well as to a bad one.
        if (loose.kind.leadsOutside) {
            text += "; " + LeadsOutside(loose.kind);
        }
        text += "\n";
    }

    if (description.status == ArchiveOpenStatus::Opened) {
        // An entry of 100 bytes has a slot of 128, so the 28 bytes after it count as part of the
        // slot and not as dead space.
        text += "dead space: " + GroupedNumber(description.deadSpace) + " " + DEAD_SPACE_MEANING + "\n";
    }
}

// Describes the archive once and passes the result to one of the two writers. An archive the
// patcher would refuse is still a successful answer; only a description that failed, or an index
// that could not be opened, ends in an error.
int RunDescribe(const Invocation& invocation, ToolContext& context) {
    const std::wstring& argument = invocation.operands[0];
    if (!IsUsablePath(argument)) {
        return Fail(context, UnusableName(argument));
    }
    // Created on the first callback, because the total is not known before then. If no callback
    // comes, no progress is shown at all.
    std::optional<CProgress> progress;
    std::uint64_t shown = 0;
    const Expected<ArchiveDescription> description =
        DescribeArchive(context.fileSystem, argument, [&](std::uint64_t done, std::uint64_t total) {
            if (!progress) {
                progress.emplace(context, "describe", total);
            }
            // The callback reports a running sum, while Advance takes a step. Reports of 100 and
            // then 250 become steps of 100 and 150, which is why the last sum is remembered.
            progress->Advance(done - shown);
            shown = done;
        });
    progress.reset(); // the line is cleared before anything else is printed
    if (!description) {
        return Fail(context, description.Error());
    }
    // This one status means there is no index to describe. Other refusals go on to the writers,
    // which print the reason as part of the description.
    if (description->status == ArchiveOpenStatus::IndexNotOpened) {
        const std::string message =
            "no archive in " + QuotedName(argument) +
            (description->refusal ? ": " + description->refusal->Text() : std::string());
        // The refusal, when there is one, is passed along as well as worded in the message, so
        // that Fail has the cause itself and not only its text.
        return description->refusal ? Fail(context, message, *description->refusal) : Fail(context, message);
    }
    if (invocation.Has("json")) {
        WriteJson(*description, argument, context);
    } else {
        WriteText(*description, argument, context);
    }
    return EXIT_OK;
}

constexpr OperandSpec OPERANDS[] = {{"DIR", "the archive folder", OperandKind::Folder}};

} // namespace

// One operand, no more and no fewer, so RunDescribe can take the first without a test. The entry
// counts and the slot size of 32 in the help are plain text, to be kept in step with the code by
// hand.
extern const Verb DESCRIBE_VERB = {
    "describe",
    "show what an archive holds",
    "DIR",
    "Describes the archive set in the folder DIR: its layout (1207 or 1366 entries, or why the\n"
    "patcher would refuse it), the data file's size, each non-empty entry (offset, size, packing\n"
    "and the CRC-32 of its bytes as stored), each loose file in DIR/res (payload size, chunks,\n"
    "whether its header is one the patcher writes), and the dead space: the bytes of the data file\n"
    "outside every non-empty entry's slot, its size raised to a multiple of 32. A folder without\n"
    "DATA0.RKV is an error.\n\n"
    "Example: patchtool describe game\n",
    {},
    1,
    1,
    RunDescribe,
    OPERANDS,
};
