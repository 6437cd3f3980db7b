// patchtool diff: the patch that turns one archive set into another.

#include "archive/ArchiveNames.h"
#include "archive/LooseResourceFile.h"
#include "filesystem/PathNames.h"
#include "tools/patchtool/commandline/Progress.h"
#include "tools/patchtool/commandline/Report.h"
#include "tools/patchtool/commandline/Verb.h"
#include "tools/patchtool/engines/ArchiveDiff.h"
#include "tools/patchtool/engines/ArchiveFacts.h"
#include "tools/patchtool/outputs/AtomicOutputFile.h"
#include "tools/patchtool/outputs/PatchWriter.h"
#include "tools/patchtool/text/TextFormat.h"
#include "tools/patchtool/text/Utf8.h"
#include "tools/patchtool/verbs/WrittenPatchReport.h"

#include <optional>
#include <string>
#include <vector>

// Compares two archive folders and writes a patch holding the payloads that differ. RunDiff
// settles the arguments and the output target before the long comparison, then takes notes,
// refusals and payloads from DiffArchives; a refusal or an empty list ends the run before
// WritePatch. The payload list then serves three uses that must stay in the same order: sizes and
// names for the writer, bytes read through CModifiedPayloads, and the closing report. DIFF_VERB is
// declared ahead of its definition because RunDiff hands its address to UsageError while the
// definition itself names RunDiff.
extern const Verb DIFF_VERB;

namespace {

// The payloads in MODIFIED, read in order while the patch is written.
class CModifiedPayloads : public CPayloadSource {
public:
    // Keeps diffPayloads by reference, so the vector must outlive this object and stay unchanged
    // while the patch is written.
    CModifiedPayloads(CFileSystem& fileSystem, const std::wstring& directory,
                      const std::vector<DiffPayload>& diffPayloads)
        : reader(fileSystem, directory), payloads(diffPayloads) {}

    // Only selects a payload, so nothing can fail here and error stays untouched. The index counts
    // through the diff's own list, which matches the writer's list because RunDiff builds that one
    // in the same order.
    bool Start(std::size_t index, std::string& error) override {
        (void)error;
        current = index;
        // Without this reset, the second payload would be read from where the first one ended.
        position = 0;
        return true;
    }
    // Reads the next piece of the current payload. The position moves only after a successful
    // read, so two reads of 1000 bytes start at 0 and at 1000.
    bool Read(void* buffer, std::uint32_t size, std::string& error) override {
        if (const Status read = reader.Read(payloads[current], position, buffer, size); !read) {
            error = read.Error().Text();
            return false;
        }
        position += size;
        return true;
    }

private:
    CDiffPayloadReader reader;
    const std::vector<DiffPayload>& payloads;
    std::size_t current = 0;
    // Offset from the start of the current payload, not from the start of a data file.
    std::uint64_t position = 0;
};

int RunDiff(const Invocation& invocation, ToolContext& context) {
    const std::wstring* outputArgument = invocation.Value("output");
    // The option table has no column that marks an option as required, so a missing -o is caught
    // here.
    if (outputArgument == nullptr) {
        return UsageError(context, &DIFF_VERB, "missing the output file: -o OUT");
    }
    // The operands are indexed without a count check, so both must be present by the time this
    // runs.
    const std::wstring& originalArgument = invocation.operands[0];
    const std::wstring& modifiedArgument = invocation.operands[1];
    const std::wstring& output = *outputArgument;
    const std::wstring* patcherArgument = invocation.Value("patcher");
    // The pointer is kept beside the resolved path because WritePatch is also told whether the
    // user named the patcher or the default was taken.
    const std::wstring patcherPath = patcherArgument ? *patcherArgument : DefaultPatcher(context);
    for (const std::wstring* name : {&originalArgument, &modifiedArgument, &output, &patcherPath}) {
        if (!IsUsablePath(*name)) {
            return Fail(context, "a name on the command line cannot be used on this system");
        }
    }
    PatchOptions options;
    // The sense is reversed here: a value means something is wrong and holds the message, an empty
    // optional means options is filled.
    if (const std::optional<std::string> wrong = ReadPatchOptions(invocation, context, output, options)) {
        return UsageError(context, &DIFF_VERB, *wrong);
    }

    // The output is checked before the archives are compared, so an unusable target fails at once
    // and not after a long read. The same rules go to WritePatch later.
    OutputRules rules;
    rules.force = invocation.Has("force");
    rules.inputs.push_back(patcherPath);
    if (const Status allowed = CheckOutputTarget(context, output, rules); !allowed) {
        return Fail(context, allowed.Error().Text());
    }

    // Created at the first callback, since the total is not known before DiffArchives reports it.
    std::optional<CProgress> progress;
    std::uint64_t shown = 0;
    const DiffNames names{QuotedName(originalArgument), QuotedName(modifiedArgument)};
    const Expected<ArchiveDiffResult> diff =
        DiffArchives(context.fileSystem, originalArgument, modifiedArgument, names,
                     [&](std::uint64_t done, std::uint64_t total) {
                         if (!progress) {
                             progress.emplace(context, "diff", total);
                         }
                         // The callback gives a running total while Advance takes a step: totals
                         // of 100 and then 250 advance by 100 and then 150. The total must never
                         // fall, or the unsigned difference would wrap.
                         progress->Advance(done - shown);
                         shown = done;
                     });
    // Ends the progress before the messages below are written.
    progress.reset();
    if (!diff) {
        return Fail(context, diff.Error().Text());
    }
    // Notes do not stop the run, and they are shown even when refusals follow.
    for (const std::string& note : diff->notes) {
        Warn(context, note);
    }
    // Each refusal is printed before the run fails, so the user sees them all at once. One refusal
    // ends in "this difference", three in "3 of the differences".
    if (!diff->refusals.empty()) {
        for (const ToolError& refusal : diff->refusals) {
            context.err.Write("patchtool: " + refusal.Text() + "\n");
        }
        return Fail(context, "no patch written: the patcher cannot express " +
                                 (diff->refusals.size() == 1
                                      ? std::string("this difference")
                                      : GroupedNumber(diff->refusals.size()) + " of the differences"));
    }
    // Tested after the refusals: a diff whose differences were all refused may have no payloads
    // either, and must not be reported as equal.
    if (diff->payloads.empty()) {
        return Fail(context, names.original + " and " + names.modified +
                                 " read the same: there is nothing to patch, and no patch was written");
    }

    std::vector<PatchPayload> payloads;
    std::uint64_t payloadBytes = 0;
    for (const DiffPayload& payload : diff->payloads) {
        // The number here is the target's own, of an index entry or a loose file; entryNumber is
        // the one the patch record carries.
        const std::string what = payload.origin == PayloadOrigin::IndexEntry
                                     ? "entry " + std::to_string(payload.number)
                                     : LooseFileDisplayName(payload.number);
        payloads.push_back(PatchPayload{payload.entryNumber, payload.size, what + " of " + names.modified});
        payloadBytes += payload.size;
    }
    CModifiedPayloads source(context.fileSystem, modifiedArgument, diff->payloads);
    std::string error;
    std::uint64_t patchSize = 0;
    if (!WritePatch(context, output, rules, patcherPath, patcherArgument != nullptr, payloads, source, "diff",
                    options, error, &patchSize)) {
        return Fail(context, error);
    }

    // Built only after WritePatch succeeded, so the report never lists entries of a patch that was
    // not written.
    std::string text;
    for (const DiffPayload& payload : diff->payloads) {
        text +=
            "entry " + std::to_string(payload.entryNumber) + ": " +
            TargetText(EntryTarget{payload.origin == PayloadOrigin::IndexEntry ? EntryTargetKind::IndexEntry
                                                                               : EntryTargetKind::LooseFile,
                                   payload.number}) +
            ", " + GroupedNumber(payload.size) + " bytes\n";
    }
    // The payload list is moved as its last use; source refers to the diff's list and is not
    // affected.
    ReportWrittenPatch(context, invocation,
                       {output, std::move(payloads), payloadBytes, patchSize, options.checksums}, text);
    return EXIT_OK;
}

// The names must match the strings given to Value and Has. A zero stands where an option has no
// one-letter form, and an empty value name marks a switch.
constexpr OptionSpec OPTIONS[] = {
    {"output", 'o', "OUT", "the patch to write"},
    {"patcher", 0, "EXE", "the patcher to start from (default: the one beside patchtool)"},
    {"force", 'f', "", "replace OUT if it exists"},
    {"no-checksums", 0, "", "write a plain container, without the checksum block"},
    {"name", 0, "TEXT", "the patch's name, shown by Windows (a Windows patch only)"},
    {"version", 0, "X.Y.Z", "the patch's version, shown by Windows (a Windows patch only)"},
};

// The order fixes the meaning of operands[0] and operands[1] in RunDiff.
constexpr OperandSpec OPERANDS[] = {{"ORIGINAL", "the original folder", OperandKind::Folder},
                                    {"MODIFIED", "the modified folder", OperandKind::Folder}};

} // namespace

extern const Verb DIFF_VERB = {
    "diff",
    "make the patch that turns one archive into another",
    "ORIGINAL MODIFIED -o OUT [--patcher EXE] [--force] [--no-checksums]",
    "ORIGINAL and MODIFIED are folders that hold an archive set (DATA0.RKV, DATA1.RKV, res). Writes\n"
    "OUT: a patch that carries every entry and loose file whose bytes differ, as MODIFIED holds them,\n"
    "in ascending entry order, so that run on a copy of ORIGINAL it makes every entry and loose file\n"
    "read as in MODIFIED. An entry's bytes are compared as stored, packed or not. Differences the\n"
    "patcher cannot make are refused, each named, and no patch is written: index layouts that\n"
    "differ, a changed entry that is packed or empty in MODIFIED or that no patch entry number\n"
    "reaches (entries 1207 to 1365 of a 1366-entry index), a record that points outside its data\n"
    "file, a write in place that would reach another entry's bytes, a loose file in only one of\n"
    "the two, or a loose payload that is empty or over 507 chunks. The patch carries checksums as\n"
    "build writes them, unless --no-checksums.\n\n"
    "Both sets are read through the patcher's own archive code, large entries in pieces of 1 MiB, and\n"
    "the patch is written by the same streaming writer as build's. diff prints each entry it carries,\n"
    "then the payloads' bytes and the patch file's size. --name and --version name a Windows patch as\n"
    "for build.\n\n"
    "Example: patchtool diff game game-modified -o patch.exe --patcher patcher.exe\n",
    OPTIONS,
    2,
    2,
    RunDiff,
    OPERANDS,
};
