// patchtool verify: whether an archive holds a patch's payloads.

#include "tools/patchtool/commandline/Progress.h"
#include "tools/patchtool/commandline/Report.h"
#include "tools/patchtool/commandline/Verb.h"
#include "tools/patchtool/engines/ArchiveFacts.h"
#include "tools/patchtool/engines/PayloadCheck.h"
#include "tools/patchtool/text/JsonDocument.h"
#include "tools/patchtool/text/JsonWriter.h"
#include "tools/patchtool/text/TextFormat.h"
#include "tools/patchtool/text/Utf8.h"
#include "tools/patchtool/verbs/ArchiveArguments.h"

#include <optional>
#include <string>

namespace {

// The state in the table's words. "present" is verify's word for an archive that holds the
// payload; "in place" is plan's, for a payload written into its own slot.
std::string PayloadStateText(PayloadState state) {
    switch (state) {
    case PayloadState::Skipped:
        return "skipped";
    case PayloadState::Holds:
        return "present";
    case PayloadState::Differs:
        return "not present";
    case PayloadState::LooseMissing:
        return "loose file missing";
    case PayloadState::Refused:
        return "refused";
    case PayloadState::PayloadUnreadable:
        return "payload unreadable";
    }
    // Reached only by a value that no case above names.
    return "payload unreadable";
}

// Gathers the state of every record first and reports afterwards, so the table or the JSON
// document begins only once the whole check has succeeded; an operand or check error leaves
// through Fail before that.
int RunVerify(const Invocation& invocation, ToolContext& context) {
    const auto operands = FileAndFolderOperands(invocation, context.fileSystem);
    if (!operands) {
        return Fail(context, operands.Error());
    }
    const std::wstring& patch = operands->file;
    const std::wstring& folder = operands->folder;
    PayloadCheck check;
    Status checked;
    {
        // The total is known only when the first callback arrives, so the display is created
        // there, and a check that never calls back creates none. The enclosing block destroys it
        // before an error or the report is written.
        std::optional<CProgress> progress;
        std::uint64_t shown = 0;
        checked = CheckPayloads(context.fileSystem, patch, folder, check,
                                [&](std::uint64_t done, std::uint64_t total) {
                                    if (!progress) {
                                        progress.emplace(context, "verify", total);
                                    }
                                    // The callback gives a running total while Advance takes a
                                    // step: totals of 100 and then 250 advance it by 100 and 150.
                                    // The total must not fall, as the unsigned difference would
                                    // wrap to a huge step.
                                    progress->Advance(done - shown);
                                    shown = done;
                                });
    }
    if (!checked) {
        return Fail(context, checked.Error());
    }

    std::size_t missing = 0;
    for (std::uint32_t i = 0; i < check.RecordCount(); ++i) {
        const PayloadState state = check.states[i];
        // A refused record or an unreadable payload counts even when a later record names the same
        // entry; other states count only on the last record, and skipped never does. With two
        // records for one entry, the first not present and the last present, nothing is counted,
        // while a refused first record adds one.
        const bool counts = state == PayloadState::Refused || state == PayloadState::PayloadUnreadable ||
                            (check.last[i] && state != PayloadState::Holds && state != PayloadState::Skipped);
        missing += counts ? 1 : 0;
    }
    if (invocation.Has("json")) {
        CJsonWriter json(context.out);
        BeginJsonDocument(json);
        json.NameField("patch", patch);
        json.NameField("folder", folder);
        json.Key("records");
        json.BeginArray();
        for (std::uint32_t i = 0; i < check.RecordCount(); ++i) {
            const RecordCheck record = check.Record(i);
            json.BeginObject();
            json.Field("position", record.tableIndex);
            json.Field("entry", record.record.entryIndex);
            json.Field("size", record.record.dataSize);
            json.Key("target");
            WriteTargetJson(record.target, json);
            json.Field("state", PayloadStateName(record.state));
            json.Field("stateText", PayloadStateText(record.state));
            json.Field("last", record.last);
            json.EndObject();
        }
        json.EndArray();
        // Comes from the same call as the exit status, so the two agree; the count of missing
        // payloads appears only in the text form.
        json.Field("allPresent", check.AllInPlace());
        json.EndObject();
        json.Finish();
    } else {
        CPiecedText text(context.out);
        text += "payloads of " + QuotedName(patch) + " in " + QuotedName(folder) + "\n";
        // The widths repeat those of the rows below: 5 for the number, 5 for the entry, 25 for the
        // target, 13 for the size. A width changed in one place has to change in the other.
        text += "    #  entry  " + Padded("target", 25, Align::Left) + " " +
                Padded("size", 13, Align::Right) + "  state\n";
        // Each row is built in strings kept from row to row: a table may have millions.
        std::string line;
        std::string target;
        for (std::uint32_t i = 0; i < check.RecordCount(); ++i) {
            const RecordCheck record = check.Record(i);
            // The row is built by appending, so without clearing it would begin with the text of
            // the rows before it.
            line.clear();
            target.clear();
            AppendTargetText(target, record.target);
            AppendPadded(line, CNumberText::Plain(record.tableIndex).Text(), 5, Align::Right);
            line += "  ";
            AppendPadded(line, CNumberText::Plain(record.record.entryIndex).Text(), 5, Align::Right);
            line += "  ";
            AppendPadded(line, target, 25, Align::Left);
            line += ' ';
            AppendPadded(line, CNumberText::Grouped(record.record.dataSize).Text(), 13, Align::Right);
            line += "  ";
            line += PayloadStateText(record.state);
            // A superseded record that is not present is explained here rather than counted above;
            // a skipped record or a refused target gets no note. A superseded unreadable payload
            // gets the note and is still counted.
            if (!record.last && record.state != PayloadState::Skipped &&
                record.target.kind != EntryTargetKind::Refused) {
                line += " (a later record replaces it)";
            }
            line += '\n';
            text += line;
        }
        text += check.AllInPlace() ? "every payload of the patch is present\n"
                                   : GroupedNumber(missing) +
                                         (missing == 1 ? " payload is" : " payloads are") + " not present\n";
    }
    return check.AllInPlace() ? EXIT_OK : EXIT_NO;
}

constexpr OperandSpec OPERANDS[] = {{"PATCH", "the patch", OperandKind::Patch},
                                    {"DIR", "the archive folder", OperandKind::Folder}};

} // namespace

// A const object at namespace scope is local to its file by default; extern gives it the linkage
// through which the verb table takes its address.
extern const Verb VERIFY_VERB = {
    "verify",
    "check that an archive holds a patch's payloads",
    "PATCH DIR",
    "For each record of PATCH, whether the archive in DIR holds its payload: read through the\n"
    "entry's record in the index, or as the loose file's payload. When several records name the\n"
    "same entry, the last one is what a run leaves there. Reads only.\n"
    "Exit status 0 when the last payload for every entry and loose file is present, 1 when one is\n"
    "not, 2 when the patch or the archive cannot be read.\n\n"
    "Each record is present, not present, loose file missing, refused, payload unreadable or skipped.\n"
    "verify says present for a payload the archive holds; plan says in place only for one written over\n"
    "its entry's own slot.\n\n"
    "Example: patchtool verify patch.exe game\n",
    {},
    2,
    2,
    RunVerify,
    OPERANDS,
};
