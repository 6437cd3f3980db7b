// patchtool plan: what running a patch in an archive folder would do, without writing anything.

#include "archive/ArchiveNames.h"
#include "archive/LooseResourceFile.h"
#include "tools/patchtool/commandline/Report.h"
#include "tools/patchtool/commandline/Verb.h"
#include "tools/patchtool/engines/ArchiveFacts.h"
#include "tools/patchtool/engines/RunPlan.h"
#include "tools/patchtool/engines/RunTranscript.h"
#include "tools/patchtool/text/JsonDocument.h"
#include "tools/patchtool/text/JsonWriter.h"
#include "tools/patchtool/text/TextFormat.h"
#include "tools/patchtool/text/Utf8.h"
#include "tools/patchtool/verbs/ArchiveArguments.h"

#include <string>
#include <utility>
#include <vector>

namespace {

// Before the archive opens, no record has a target yet.
std::string RecordTarget(const RecordPlan& record, bool archiveOpens) {
    // The dash fills the table's target column; the JSON form writes null in the same case.
    return archiveOpens ? TargetText(record.target) : "-";
}

// Where writes through a link that leads out of the folder land.
std::string LeadsOutsideText(const PathKind& kind) {
    // leadsTo has a meaning here only when leadsOutside is set, which the callers check first.
    return "a link to " + QuotedName(kind.leadsTo) + ", outside the folder";
}

std::string MoveReasonText(MoveReason reason) {
    // Any reason other than Packed reads as a change of slot length, so a new reason needs its own
    // case here.
    return reason == MoveReason::Packed ? "entry is packed" : "slot length changes";
}

// Serves both the table and the JSON field outcomeText, so a change of wording shows in both. Each
// case reads only the fields that belong to its outcome. There is no default case: an outcome
// added to the enum without a case here would give an empty text.
std::string OutcomeText(const RecordPlan& record) {
    std::string text;
    switch (record.outcome) {
    case PlanOutcome::InPlace:
        text = "written in place at " + GroupedNumber(record.position);
        break;
    case PlanOutcome::Moved:
        // For a moved entry the position is its new place at the end of the data file, not the one
        // it leaves.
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
    case PlanOutcome::LooseNotAFile:
        text = "fails: the loose file's name " + KindText(record.looseKind);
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
    // Only an overwritten loose file gets this note, because the other loose outcomes write
    // nothing through the link.
    if (record.outcome == PlanOutcome::LooseOverwritten && record.looseKind.leadsOutside) {
        text += "; the loose file is " + LeadsOutsideText(record.looseKind) + ": the run writes there";
    }
    // Added to the outcome and not in place of it, as in "written in place at 512; already holds
    // this payload".
    if (record.alreadyHolds) {
        text += "; already holds this payload";
    }
    return text;
}

// Why the plan cannot tell the run's lines.
std::string DoubtText(const RunPlan& plan) {
    // None leaves the switch and reaches the empty text at the end. Callers ask for the text only
    // when the transcript is not exact.
    switch (plan.transcriptDoubt) {
    case TranscriptDoubt::None:
        break;
    case TranscriptDoubt::SpaceShort:
        // Only the shortage can be told, not the record it strikes, so the message gives the two
        // numbers and names no entry.
        return "the volume has " + GroupedNumber(plan.freeSpace) + " bytes free and the run needs " +
               GroupedNumber(plan.spaceNeeded) +
               " bytes: a write falls short, and which one the file system decides";
    case TranscriptDoubt::SizeRefused: {
        // Shared by the two endings below: a file system known to be too small for the file means
        // the run would fail, while the other case only says that it may.
        const std::string grows =
            "the data file would grow to " + GroupedNumber(plan.dataSizeAfter) + " bytes";
        if (plan.sizeLimit == SizeLimit::WouldFail) {
            return grows + ", and its file system ('" + plan.volumeType +
                   "', FAT) holds no file larger than " + GroupedNumber(FAT_LARGEST_FILE) +
                   " bytes: the run would fail";
        }
        // The threshold depends on the data file's size before the run. The clause about the file
        // system's type is left out when the type is unknown, so that the message never quotes an
        // empty name.
        return grows + ", past " + GroupedNumber(SizeSurelyKept(plan.dataSizeBefore)) +
               " bytes, where some file systems refuse to let a file grow" +
               (plan.volumeType.empty()
                    ? std::string()
                    : "; its file system ('" + plan.volumeType + "') is not one known to hold it") +
               ": the run may fail";
    }
    }
    return "";
}

// The archive's own files that are links out of the folder, as messages name them.
std::vector<std::pair<std::string, const PathKind*>> ArchiveLinksOutside(const RunPlan& plan) {
    // The pairs point into plan and copy nothing, so the plan must outlive the returned list. The
    // index comes before the data file when both are links.
    std::vector<std::pair<std::string, const PathKind*>> links;
    if (plan.indexKind.leadsOutside) {
        links.emplace_back(ToUtf8(ARCHIVE_INDEX_FILE_NAME), &plan.indexKind);
    }
    if (plan.dataKind.leadsOutside) {
        links.emplace_back(ToUtf8(ARCHIVE_DATA_FILE_NAME), &plan.dataKind);
    }
    return links;
}

// Renders the plan as the walk hands it over: the records at once, the run's lines kept (a few
// bytes each) to follow the totals.
enum class PlanFormat { Table, Json, Transcript };

// MakeRunPlan drives Start, Record and Line while it walks the patch; RunPlanVerb calls Finish
// once the plan is complete. The table and the JSON document are written along the way, while a
// transcript prints nothing before Finish.
class CPlanRenderer : public CPlanObserver {
public:
    // The path names are kept by reference and must outlive the renderer. The JSON writer is bound
    // to standard output in each format but is used only for JSON.
    CPlanRenderer(const std::wstring& setPatch, const std::wstring& setFolder, ToolContext& setContext,
                  PlanFormat setFormat)
        : patch(setPatch), folder(setFolder), context(setContext), format(setFormat), writer(setContext.out) {
    }

    // Runs before any record and keeps what Record needs later, since Record is given a single
    // record and not the plan. Only facts known before the walk are read here; the sizes after the
    // run belong to Finish.
    void Start(const RunPlan& plan) override {
        archiveOpens = plan.ArchiveOpens();
        // Does not ask whether the archive opens: the records are listed even when it does not,
        // with a dash as their target.
        listsRecords = plan.containerStatus == ContainerStatus::Ready && plan.recordCount != 0;
        transcript.Reserve(plan.recordCount);
        if (format == PlanFormat::Json) {
            StartJson(plan);
        } else if (format == PlanFormat::Table) {
            StartText(plan);
        }
    }

    // Hands a record straight to the output and keeps no copy of it. In transcript format there is
    // nothing to do, as only the run's lines count.
    void Record(const RecordPlan& record) override {
        if (format == PlanFormat::Json) {
            RecordJson(record);
        } else if (format == PlanFormat::Table) {
            // The column widths and gaps must match the heading in StartText.
            rows += Padded(std::to_string(record.tableIndex), 5, Align::Right) + "  " +
                    Padded(std::to_string(record.record.entryIndex), 5, Align::Right) + "  " +
                    Padded(RecordTarget(record, archiveOpens), 25, Align::Left) + " " +
                    Padded(GroupedNumber(record.record.dataSize), 13, Align::Right) + "  " +
                    OutcomeText(record) + "\n";
            // Rows go out in batches: one write a row costs more than the plan itself.
            if (rows.size() >= ROWS_BATCH) {
                context.out.Write(rows);
                rows.clear();
            }
        }
    }

    // Lines are kept and not printed because whether they are exact is asked of the finished plan,
    // and a transcript that is not exact must print nothing.
    void Line(const std::wstring& line) override { transcript.Add(line); }

    // The totals, and the run's lines, or why they cannot be told.
    void Finish(const RunPlan& plan) {
        // The transcript branch does not ask whether the lines are exact, because RunPlanVerb has
        // already turned that case away.
        if (format == PlanFormat::Json) {
            FinishJson(plan);
        } else if (format == PlanFormat::Table) {
            FinishText(plan);
        } else {
            std::string text;
            transcript.ForEach([&](std::string_view line) {
                // No line break is added, so each line goes out just as the transcript hands it
                // over.
                text += line;
                Flush(text);
            });
            // Flush holds back anything shorter than a batch, so the rest has to be written here.
            context.out.Write(text);
        }
    }

private:
    // Writes the heading. The cases are tested in the order the patcher meets them, since a
    // refused patch never gets as far as the archive.
    void StartText(const RunPlan& plan) {
        std::string text = "plan of " + QuotedName(patch) + " in " + QuotedName(folder) + "\n";
        if (plan.containerStatus != ContainerStatus::Ready) {
            text += "the patcher refuses this patch and changes nothing\n";
        } else if (!plan.ArchiveOpens()) {
            // Relies on archiveRefusal being set whenever an accepted patch meets an archive that
            // does not open.
            text += "the patcher would not open the archive: " + plan.archiveRefusal->Text() +
                    "; it changes nothing\n";
        } else {
            text += "archive: " + std::to_string(plan.entryCount) + " entries, data file " +
                    GroupedNumber(plan.dataSizeBefore) + " bytes\n";
            // The reader is told of links before the rows, because the run would write to files
            // that lie elsewhere.
            for (const auto& [name, kind] : ArchiveLinksOutside(plan)) {
                text += name + " is " + LeadsOutsideText(*kind) + ": the run writes there\n";
            }
        }
        // A refused patch or an empty table has no rows, so it gets no column heading.
        if (listsRecords) {
            text += "    #  entry  " + Padded("target", 25, Align::Left) + " " +
                    Padded("size", 13, Align::Right) + "  outcome\n";
        }
        // Written at once, so that the heading stands above the first batch of rows.
        context.out.Write(text);
    }

    void FinishText(const RunPlan& plan) {
        // Starts from the rows that never filled a batch, which keeps them ahead of the totals.
        std::string text = std::move(rows);
        if (plan.ArchiveOpens()) {
            // Relies on the run never shrinking the data file: sizes of 1000 before and 1256 after
            // give a growth of 256, while a smaller size after would make the difference
            // meaningless.
            text += "data file after the run: " + GroupedNumber(plan.dataSizeAfter) + " bytes (grows by " +
                    GroupedNumber(plan.dataSizeAfter - plan.dataSizeBefore) + " bytes)\n";
            text += "written in all: " + GroupedNumber(plan.bytesWritten) +
                    " bytes; new space needed: " + GroupedNumber(plan.spaceNeeded) +
                    " bytes; free: " + GroupedNumber(plan.freeSpace) + " bytes" +
                    (plan.SpaceSuffices() ? " (enough)" : " (NOT ENOUGH)") + "\n";
        }
        // Either the exact lines or the reason they cannot be told, never lines that might be
        // wrong.
        if (plan.TranscriptExact()) {
            text += "the patcher would print:\n";
            transcript.ForEach([&](std::string_view line) {
                text += "    ";
                text += line;
                // Many lines may follow, so the text is passed on in batches; by then the rows and
                // totals are already at its front.
                Flush(text);
            });
        } else {
            text += "what the patcher would print cannot be told: " + DoubtText(plan) + "\n";
        }
        // Asks the same question as the exit status in RunPlanVerb, so the last line and the
        // status agree.
        text += plan.Succeeds() ? "every record would succeed\n" : "the run would fail\n";
        context.out.Write(text);
    }

    // Leaves the records array open on purpose: RecordJson adds its objects to it and FinishJson
    // closes it. A field written after BeginArray here would land inside the array.
    void StartJson(const RunPlan& plan) {
        BeginJsonDocument(writer);
        writer.NameField("patch", patch);
        writer.NameField("folder", folder);
        writer.Field("containerAccepted", plan.containerStatus == ContainerStatus::Ready);
        writer.Field("archiveOpens", plan.ArchiveOpens());
        // Tells an archive held by another program from the other reasons it may not open.
        writer.Field("archiveHeld", plan.archiveStatus == ArchiveOpenStatus::Held);
        writer.Key("archiveRefusal");
        // After a key, exactly one value must follow. The conditional picks either the value or
        // null, so the key is present in both cases; the lines below use the same form.
        plan.archiveRefusal ? writer.String(plan.archiveRefusal->Text()) : writer.Null();
        const bool opens = plan.ArchiveOpens();
        writer.Key("entryCount");
        opens ? writer.Number(std::uint64_t{plan.entryCount}) : writer.Null();
        writer.Key("dataSizeBefore");
        opens ? writer.Number(plan.dataSizeBefore) : writer.Null();
        // The pairs hold pointers, so the loop copies no PathKind.
        for (const auto& [key, kind] :
             {std::pair{"indexLeadsTo", &plan.indexKind}, std::pair{"dataLeadsTo", &plan.dataKind}}) {
            writer.Key(key);
            kind->leadsOutside ? writer.String(ToUtf8(kind->leadsTo, Utf8Mode::Strict)) : writer.Null();
        }
        writer.Key("records");
        writer.BeginArray();
    }

    // Three flags decide which fields carry a value, and the rest are null. A moved record has
    // offset, fill, writesRecord and moveReason but no loose file fields; a skipped one has null
    // in each field from offset on.
    void RecordJson(const RecordPlan& record) {
        const bool placed = record.outcome == PlanOutcome::InPlace || record.outcome == PlanOutcome::Moved;
        const bool moved = record.outcome == PlanOutcome::Moved;
        const bool loose = record.outcome == PlanOutcome::LooseOverwritten;
        writer.BeginObject();
        writer.Field("position", record.tableIndex);
        writer.Field("entry", record.record.entryIndex);
        writer.Field("size", record.record.dataSize);
        writer.Key("target");
        archiveOpens ? WriteTargetJson(record.target, writer) : writer.Null();
        // Two forms of one fact: a name for programs to compare and a sentence for people to read.
        writer.Field("outcome", OutcomeName(record.outcome));
        writer.Field("outcomeText", OutcomeText(record));
        writer.Field("fails", record.Fails());
        writer.Field("alreadyHolds", record.alreadyHolds);
        writer.Key("offset");
        placed ? writer.Number(record.position) : writer.Null();
        writer.Key("fill");
        placed ? writer.Number(std::uint64_t{record.fill}) : writer.Null();
        writer.Key("writesRecord");
        placed ? writer.Bool(record.writesRecord) : writer.Null();
        writer.Key("moveReason");
        moved ? writer.String(MoveReasonName(record.moveReason)) : writer.Null();
        writer.Key("looseLengthBefore");
        loose ? writer.Number(record.looseLengthBefore) : writer.Null();
        writer.Key("looseLengthAfter");
        loose ? writer.Number(record.looseLengthAfter) : writer.Null();
        writer.Key("looseLeadsTo");
        // The && is a logical "and" that binds before the conditional: the link is given only for
        // a loose file the run overwrites, as in OutcomeText.
        loose&& record.looseKind.leadsOutside
            ? writer.String(ToUtf8(record.looseKind.leadsTo, Utf8Mode::Strict))
            : writer.Null();
        writer.EndObject();
    }

    // Must be the first JSON output after the last record, since it begins by closing the array
    // that StartJson opened.
    void FinishJson(const RunPlan& plan) {
        writer.EndArray();
        // What the run would do to the archive is known only once it opens.
        const bool opens = plan.ArchiveOpens();
        // The list is deduced from its pairs, so the four values must share one type; a field of
        // another type would not compile here.
        for (const auto& [key, value] :
             {std::pair{"dataSizeAfter", plan.dataSizeAfter}, std::pair{"bytesWritten", plan.bytesWritten},
              std::pair{"spaceNeeded", plan.spaceNeeded}, std::pair{"freeSpace", plan.freeSpace}}) {
            writer.Key(key);
            opens ? writer.Number(value) : writer.Null();
        }
        writer.Key("spaceSuffices");
        opens ? writer.Bool(plan.SpaceSuffices()) : writer.Null();
        writer.Key("volumeType");
        plan.volumeType.empty() ? writer.Null() : writer.String(plan.volumeType);
        writer.Key("sizeLimit");
        // Any state other than the two named ones is written as null, which says that the size
        // raises no concern.
        plan.sizeLimit == SizeLimit::WouldFail ? writer.String("wouldFail")
        : plan.sizeLimit == SizeLimit::MayFail ? writer.String("mayFail")
                                               : writer.Null();
        // The fields transcriptDoubt and transcript complement each other: an exact plan has null
        // for the doubt and an array of lines, and an inexact one has the reason and null for the
        // lines. An exact run without lines gives an empty array, not null.
        writer.Field("transcriptExact", plan.TranscriptExact());
        writer.Key("transcriptDoubt");
        plan.TranscriptExact() ? writer.Null() : writer.String(DoubtText(plan));
        writer.Key("transcript");
        if (plan.TranscriptExact()) {
            writer.BeginArray();
            transcript.ForEach([&](std::string_view line) { writer.String(line); });
            writer.EndArray();
        } else {
            writer.Null();
        }
        // Comes last because the answer covers the whole walk; the exit status follows the same
        // call.
        writer.Field("succeeds", plan.Succeeds());
        writer.EndObject();
        writer.Finish();
    }

    // Both names refer to the operands held by RunPlanVerb.
    const std::wstring& patch;
    const std::wstring& folder;
    ToolContext& context;
    const PlanFormat format;
    // Set in Start and read for each record, so Start has to run before the first Record.
    bool archiveOpens = false;
    bool listsRecords = false;
    // Text goes out in batches of this much: one write a line costs more than the plan itself.
    void Flush(std::string& text) {
        // Writes only once a batch is full and then empties the text. Callers must write the
        // remainder themselves.
        if (text.size() >= ROWS_BATCH) {
            context.out.Write(text);
            text.clear();
        }
    }

    // 65,536 characters. A skipped row whose columns all fit takes 72 characters, so 910 such rows
    // (65,520) are still held and the next one triggers the write at 65,592.
    static constexpr std::size_t ROWS_BATCH = 0x10000;
    std::string rows; // table rows not written yet
    CRunTranscript transcript;
    CJsonWriter writer; // hands the document to standard output as it goes
};

// Walks the patch with the renderer watching, then prints the totals. Its name differs from the
// other verbs' functions because RunPlan is already the plan's type.
int RunPlanVerb(const Invocation& invocation, ToolContext& context) {
    // Must live to the end of the function, since the renderer refers to the strings inside it.
    const auto operands = FileAndFolderOperands(invocation, context.fileSystem);
    if (!operands) {
        return Fail(context, operands.Error());
    }
    const std::wstring& patch = operands->file;
    const std::wstring& folder = operands->folder;
    // Under --json the transcript is a field of the one document.
    const PlanFormat format = invocation.Has("json")         ? PlanFormat::Json
                              : invocation.Has("transcript") ? PlanFormat::Transcript
                                                             : PlanFormat::Table;
    // Built before the plan exists, because MakeRunPlan reports to it during the walk.
    CPlanRenderer renderer(patch, folder, context, format);
    const Expected<RunPlan> plan = MakeRunPlan(context.fileSystem, patch, folder, &renderer);
    // Here no plan could be made at all, which is an error; a plan that foretells a failing run is
    // a valid result and is printed below.
    if (!plan) {
        return Fail(context, plan.Error());
    }
    // The lines are promised exactly, or not at all.
    if (format == PlanFormat::Transcript && !plan->TranscriptExact()) {
        // Nothing has reached standard output in this format yet, so a script reading it gets
        // either all the lines or none. The other two formats put the doubt into their own output.
        return Fail(context, "what the patcher would print cannot be told: " + DoubtText(*plan));
    }
    renderer.Finish(*plan);
    // A run that would fail is an answer and not an error of this tool, so it returns EXIT_NO and
    // does not go through Fail.
    return plan->Succeeds() ? EXIT_OK : EXIT_NO;
}

// Lists only "transcript", although RunPlanVerb also asks for "json", which has to come from
// outside this table. When both are given, JSON wins.
constexpr OptionSpec OPTIONS[] = {
    {"transcript", 0, "", "print only the lines the patcher would print, before \"Press Any Key...\""},
};

// The patch comes first and the folder second, the order that the verb's usage line shows.
constexpr OperandSpec OPERANDS[] = {{"PATCH", "the patch", OperandKind::Patch},
                                    {"DIR", "the archive folder", OperandKind::Folder}};

} // namespace

// The fields are filled by position, so their order must follow the Verb type. The help text
// states the exit statuses and the rules for --transcript, and it has to change together with
// RunPlanVerb.
extern const Verb PLAN_VERB = {
    "plan",
    "show what a patch would do to an archive, writing nothing",
    "PATCH DIR [--transcript]",
    "Foretells running PATCH with DIR as its folder, by the patcher's own rules and without writing\n"
    "to any file: whether the patcher would open the archive (and if not, why), and for each record\n"
    "in table order its entry, its target and what the run does with it: written in place, moved to\n"
    "the end of the data file and why, loose file overwritten, fails and why, or skipped; a note when\n"
    "the entry already holds the payload. Then the data file's size after the run, the bytes written,\n"
    "the new space needed against the free space, and the lines the patcher would print. An archive\n"
    "that another program holds is reported as held. The archive is opened for reading only; a file\n"
    "the run could not open for writing is named, with the reason. Where the lines cannot be told\n"
    "exactly (the volume lacks the space the run needs, or the data file would grow past 4 GiB on a\n"
    "FAT file system, where the run would fail, or on one whose type is not known, where it may),\n"
    "--transcript says so on standard error and prints nothing. On ext4, tmpfs, btrfs, xfs, exFAT\n"
    "and NTFS growing past 4 GiB is no concern.\n"
    "Exit status 0 when every record would succeed, 1 when the run would or may fail anywhere, 2 when\n"
    "a file cannot be read.\n\n"
    "The patcher's own loop over the records drives a simulation of the archive, with the patcher's\n"
    "checks, lock, entry numbering and placement rule, so the plan can never tell a different story\n"
    "than the run. It notes when a file the run writes is a symbolic link out of the folder. It keeps\n"
    "nothing per record, so its memory is that of the patch's record table.\n\n"
    "Example: patchtool plan patch.exe game\n",
    OPTIONS,
    2,
    2,
    RunPlanVerb,
    OPERANDS,
};
