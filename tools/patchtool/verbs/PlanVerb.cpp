// patchtool plan: what running a patch in an archive folder would do, without writing anything.

#include "archive/LooseResourceFile.h"
#include "filesystem/NativePath.h"
#include "tools/patchtool/commandline/Report.h"
#include "tools/patchtool/commandline/Verb.h"
#include "tools/patchtool/engines/ArchiveFacts.h"
#include "tools/patchtool/engines/RunPlan.h"
#include "tools/patchtool/text/JsonDocument.h"
#include "tools/patchtool/text/JsonWriter.h"
#include "tools/patchtool/text/TextFormat.h"
#include "tools/patchtool/text/Utf8.h"
#include "tools/patchtool/verbs/ArchiveArguments.h"

#include <string>

namespace fs = std::filesystem;

namespace {

// Before the archive opens, no record has a target yet.
std::string RecordTarget(const RecordPlan& record, bool archiveOpens) {
    return archiveOpens ? TargetText(record.target) : "-";
}

std::string MoveReasonText(MoveReason reason) {
    return reason == MoveReason::Packed ? "entry is packed" : "slot length changes";
}

std::string OutcomeText(const RecordPlan& record) {
    std::string text;
    switch (record.outcome) {
    case PlanOutcome::InPlace:
        text = "written in place at " + GroupedNumber(record.position);
        break;
    case PlanOutcome::Moved:
        text = "moved to the end, " + GroupedNumber(record.position) + " (" +
               MoveReasonText(record.moveReason) + ")";
        break;
    case PlanOutcome::LooseOverwritten:
        text = "loose file overwritten, " + GroupedNumber(record.looseLengthAfter) + " bytes";
        break;
    case PlanOutcome::Refused:
        text = "fails: the number reaches no entry or loose file";
        break;
    case PlanOutcome::LooseMissing:
        text = "fails: the loose file is missing";
        break;
    case PlanOutcome::LooseNotWritable:
        text = "fails: the loose file cannot be opened for writing";
        break;
    case PlanOutcome::LooseTooLarge:
        text = "fails: more than " + std::to_string(LOOSE_CHUNK_LIMIT) + " chunks for a loose file";
        break;
    case PlanOutcome::PayloadUnreadable:
        text = "the payload is not all in the patch: the run stops here";
        break;
    case PlanOutcome::NotReached:
        text = "not reached";
        break;
    case PlanOutcome::Skipped:
        text = "skipped (size 0)";
        break;
    }
    if (record.alreadyHolds) {
        text += "; already holds this payload";
    }
    return text;
}

std::string WithoutLineBreak(const std::wstring& line) {
    std::string text = ToUtf8(line);
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

void WriteJson(const RunPlan& plan, const fs::path& patch, const fs::path& folder, ToolContext& context) {
    CJsonWriter json;
    BeginJsonDocument(json);
    json.Field("patch", ToUtf8(FromNativePath(patch), Utf8Mode::Strict));
    json.Field("folder", ToUtf8(FromNativePath(folder), Utf8Mode::Strict));
    json.Field("containerAccepted", plan.containerStatus == ContainerStatus::Ready);
    const bool opens = plan.ArchiveOpens();
    json.Field("archiveOpens", opens);
    json.Field("archiveHeld", plan.archiveStatus == ArchiveOpenStatus::Held);
    json.Key("archiveRefusal");
    opens ? json.Null() : json.String(plan.archiveRefusal);
    // What the run would do to the archive is known only once it opens.
    const auto number = [&](std::string_view key, std::uint64_t value) {
        json.Key(key);
        opens ? json.Number(value) : json.Null();
    };
    number("entryCount", plan.entryCount);
    number("dataSizeBefore", static_cast<std::uint64_t>(plan.dataSizeBefore));
    number("dataSizeAfter", static_cast<std::uint64_t>(plan.dataSizeAfter));
    number("bytesWritten", plan.bytesWritten);
    number("spaceNeeded", plan.spaceNeeded);
    json.Key("freeSpace");
    opens&& plan.freeSpaceKnown ? json.Number(plan.freeSpace) : json.Null();
    json.Key("spaceSuffices");
    opens ? json.Bool(plan.SpaceSuffices()) : json.Null();
    json.Key("records");
    json.BeginArray();
    for (const RecordPlan& record : plan.records) {
        const bool placed = record.outcome == PlanOutcome::InPlace || record.outcome == PlanOutcome::Moved;
        const bool moved = record.outcome == PlanOutcome::Moved;
        const bool loose = record.outcome == PlanOutcome::LooseOverwritten;
        json.BeginObject();
        json.Field("position", record.tableIndex);
        json.Field("entry", record.record.entryIndex);
        json.Field("size", record.record.dataSize);
        json.Key("target");
        opens ? WriteTargetJson(record.target, json) : json.Null();
        json.Field("outcome", OutcomeName(record.outcome));
        json.Field("outcomeText", OutcomeText(record));
        json.Field("fails", record.Fails());
        json.Field("alreadyHolds", record.alreadyHolds);
        json.Key("offset");
        placed ? json.Number(record.position) : json.Null();
        json.Key("fill");
        placed ? json.Number(std::uint64_t{record.fill}) : json.Null();
        json.Key("writesRecord");
        placed ? json.Bool(record.writesRecord) : json.Null();
        json.Key("moveReason");
        moved ? json.String(MoveReasonName(record.moveReason)) : json.Null();
        json.Key("looseLengthBefore");
        loose ? json.Number(record.looseLengthBefore) : json.Null();
        json.Key("looseLengthAfter");
        loose ? json.Number(record.looseLengthAfter) : json.Null();
        json.EndObject();
    }
    json.EndArray();
    json.Key("transcript");
    json.BeginArray();
    for (const std::wstring& line : plan.transcript) {
        json.String(ToUtf8(line, Utf8Mode::Strict));
    }
    json.EndArray();
    json.Field("succeeds", plan.Succeeds());
    json.EndObject();
    context.out.Write(json.Text());
}

void WriteText(const RunPlan& plan, const fs::path& patch, const fs::path& folder, ToolContext& context) {
    std::string text = "plan of " + Quoted(patch) + " in " + Quoted(folder) + "\n";
    if (plan.containerStatus != ContainerStatus::Ready) {
        text += "the patcher refuses this patch and changes nothing\n";
    } else if (!plan.ArchiveOpens()) {
        text += "the patcher would not open the archive: " + plan.archiveRefusal + "; it changes nothing\n";
    } else {
        text += "archive: " + std::to_string(plan.entryCount) + " entries, data file " +
                GroupedNumber(static_cast<std::uint64_t>(plan.dataSizeBefore)) + " bytes\n";
    }
    if (!plan.records.empty() && plan.containerStatus == ContainerStatus::Ready) {
        text += "    #  entry  " + Padded("target", 25, Align::Left) + " " +
                Padded("size", 13, Align::Right) + "  outcome\n";
        for (const RecordPlan& record : plan.records) {
            text += Padded(std::to_string(record.tableIndex), 5, Align::Right) + "  " +
                    Padded(std::to_string(record.record.entryIndex), 5, Align::Right) + "  " +
                    Padded(RecordTarget(record, plan.ArchiveOpens()), 25, Align::Left) + " " +
                    Padded(GroupedNumber(record.record.dataSize), 13, Align::Right) + "  " +
                    OutcomeText(record) + "\n";
        }
    }
    if (plan.ArchiveOpens()) {
        text += "data file after the run: " + GroupedNumber(static_cast<std::uint64_t>(plan.dataSizeAfter)) +
                " bytes (grows by " +
                GroupedNumber(static_cast<std::uint64_t>(plan.dataSizeAfter - plan.dataSizeBefore)) + ")\n";
        text += "written in all: " + GroupedNumber(plan.bytesWritten) +
                " bytes; new space needed: " + GroupedNumber(plan.spaceNeeded) + " bytes; ";
        text += plan.freeSpaceKnown ? "free: " + GroupedNumber(plan.freeSpace) + " bytes" +
                                          (plan.SpaceSuffices() ? " (enough)" : " (NOT ENOUGH)")
                                    : "free space unknown";
        text += "\n";
    }
    text += "the patcher would print:\n";
    for (const std::wstring& line : plan.transcript) {
        text += "    " + WithoutLineBreak(line) + "\n";
    }
    text += plan.Succeeds() ? "every record would succeed\n" : "the run would fail\n";
    context.out.Write(text);
}

int RunPlanVerb(const Invocation& invocation, ToolContext& context) {
    const auto operands = FileAndFolderOperands(invocation);
    if (!operands) {
        return Fail(context, operands.Error());
    }
    const fs::path& patch = operands->file;
    const fs::path& folder = operands->folder;
    RunPlan plan;
    MakeRunPlan(context.fileSystem, FromNativePath(patch), FromNativePath(folder), plan);
    if (plan.containerStatus == ContainerStatus::CannotOpen) {
        return FailReading(context, patch);
    }

    if (invocation.Has("transcript")) {
        std::string text;
        for (const std::wstring& line : plan.transcript) {
            text += ToUtf8(line);
        }
        context.out.Write(text);
    } else if (invocation.Has("json")) {
        WriteJson(plan, patch, folder, context);
    } else {
        WriteText(plan, patch, folder, context);
    }
    return plan.Succeeds() ? EXIT_OK : EXIT_FAILED;
}

constexpr OptionSpec OPTIONS[] = {
    {"json", 0, "", "print one JSON document instead of the table"},
    {"transcript", 0, "", "print only the lines the patcher would print, before \"Press Any Key...\""},
};

constexpr OperandSpec OPERANDS[] = {{"PATCH", "the patch", OperandKind::Patch},
                                    {"DIR", "the archive folder", OperandKind::Folder}};

} // namespace

extern const Verb PLAN_VERB = {
    "plan",
    "show what a patch would do to an archive, writing nothing",
    "PATCH DIR [--json] [--transcript]",
    "Foretells running PATCH with DIR as its folder, by the patcher's own rules and without writing\n"
    "to any file: whether the patcher would open the archive (and if not, why), and for each record\n"
    "in table order its entry, its target and what the run does with it: written in place, moved to\n"
    "the end of the data file and why, loose file overwritten, fails and why, or skipped; a note when\n"
    "the entry already holds the payload. Then the data file's size after the run, the bytes written,\n"
    "the new space needed against the free space, and the lines the patcher would print. An archive\n"
    "that a running patch holds is reported as held.\n"
    "Exit status 0 when every record would succeed, 1 when the run would fail anywhere.\n\n"
    "Example: patchtool plan patch.exe game\n",
    OPTIONS,
    2,
    2,
    RunPlanVerb,
    OPERANDS,
};
