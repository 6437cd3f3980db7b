// patchtool check: whether a patch file is the one its author built, judged by its checksums alone.

#include "container/ContainerReader.h"
#include "tools/patchtool/commandline/Progress.h"
#include "tools/patchtool/commandline/Report.h"
#include "tools/patchtool/commandline/Verb.h"
#include "tools/patchtool/engines/PatchChecksums.h"
#include "tools/patchtool/outputs/InputFile.h"
#include "tools/patchtool/text/JsonDocument.h"
#include "tools/patchtool/text/JsonWriter.h"
#include "tools/patchtool/text/TextFormat.h"
#include "tools/patchtool/text/Utf8.h"
#include "tools/patchtool/verbs/ArchiveArguments.h"
#include "tools/patchtool/verbs/VersionInfoText.h"

#include <string>

namespace {

// The report's payload results run parallel to the container's records but may be fewer. With two
// results, records 0 and 1 get their state and record 2 reads "not checked".
std::string RecordLine(const PatchContainer& container, const ChecksumReport& report, std::uint32_t i) {
    const std::string name =
        "record " + std::to_string(i) + " (entry " + std::to_string(container.records[i].entryIndex) + ")";
    if (report.payloads.size() <= i) {
        return name + ": not checked\n";
    }
    return name + ": " + PayloadChecksumName(report.payloads[i]) + "\n";
}

// Opens the patch, judges its container, then lets ReportChecksums go over the payloads. The whole
// report is printed before the exit status is decided, so a damaged patch, or one without
// checksums, still gets its full listing ahead of the error.
int RunCheck(const Invocation& invocation, ToolContext& context) {
    Expected<InputFile> opened = OpenFileOperand(invocation.operands[0], context.fileSystem);
    if (!opened) {
        return Fail(context, opened.Error());
    }
    // Refers into the opened result, which therefore has to live as long as the patch is read.
    InputFile& patch = *opened;
    const std::wstring& path = invocation.operands[0]; // the name the patch was opened by
    PatchContainer container;
    const ContainerResult judged = JudgeContainer(*patch.file, container);
    // A read that failed judged nothing: it is named as such, never as a patch the patcher refuses.
    if (!judged && judged.Error().readFailed) {
        return Fail(context, Cannot("read", path, judged.Error().reason, "it stopped short"));
    }
    const ContainerStatus status = StatusOf(judged);
    // Only a container that is ready has records worth checking; any other status is answered with
    // the refusal's words.
    if (status != ContainerStatus::Ready) {
        return Fail(context, QuotedName(path) + " " + PatchRefusal(status), Refusal(path, ""));
    }
    ChecksumReport report;
    {
        // The progress total is the sum of all records' data, added up in 64 bits. The enclosing
        // block ends the progress display before any of the report is printed.
        std::uint64_t total = 0;
        for (std::uint32_t i = 0; i < container.RecordCount(); ++i) {
            total += container.records[i].dataSize;
        }
        CProgress progress(context, "check", total);
        PayloadPass pass;
        // Only the size of each piece matters here; the bytes are ignored. The lambda refers to
        // the progress object, so the pass must not outlive this block.
        pass.piece = [&progress](const unsigned char*, std::uint32_t size) { progress.Advance(size); };
        report = ReportChecksums(*patch.file, container, pass);
    }

    // Read ahead of the choice of output, since the JSON form and both text forms show it.
    const std::optional<PatchNaming> naming = ReadPatchNaming(*patch.file, container.fileSize);
    if (invocation.Has("json")) {
        CJsonWriter json(context.out);
        BeginJsonDocument(json);
        json.NameField("patch", path);
        json.Field("intact", report.Intact());
        WritePatchNamingJson(naming, json);
        json.Key("checksums");
        WriteChecksumsJson(report, json);
        json.Key("records");
        json.BeginArray();
        // Walks all the container's records rather than the report's results, so a record that was
        // not reached still has its object.
        for (std::uint32_t i = 0; i < container.RecordCount(); ++i) {
            json.BeginObject();
            // Counts from 0, like the number in the text form's "record" lines.
            json.Field("position", std::uint64_t{i});
            json.Field("entry", container.records[i].entryIndex);
            WritePayloadChecksumJson(report, i, json);
            json.EndObject();
        }
        json.EndArray();
        json.EndObject();
        json.Finish();
    } else if (report.Carried()) {
        CPiecedText text(context.out);
        text += PatchNamingLine(naming);
        text += QuotedName(path) + ": checksum block at offset " + GroupedNumber(report.blockPosition);
        // A block can be announced by the patch and yet not be at its offset. The offset is
        // printed either way, but the version and the table line appear only for a block that was
        // found; the record lines follow in both cases.
        if (report.Found()) {
            text += ", version " + std::to_string(report.blockVersion) +
                    (report.blockHolds ? ", holds\n" : ", damaged\n");
            // The table's result is consulted only when the block holds: a damaged block makes
            // this line "not checked" rather than "differs".
            text += std::string("table and trailer head: ") + (!report.blockHolds  ? "not checked\n"
                                                               : report.tableHolds ? "holds\n"
                                                                                   : "differs\n");
        } else {
            text += ": not found\n";
        }
        for (std::uint32_t i = 0; i < container.RecordCount(); ++i) {
            text += RecordLine(container, report, i);
        }
        text += QuotedName(path) + ": " + report.Summary() + "\n";
    } else {
        context.out.Write(PatchNamingLine(naming) + QuotedName(path) + ": no checksums\n");
    }

    // Asked before Intact, so that a patch without checksums is reported as impossible to judge
    // and not as damaged. The two lead to different exit statuses, 2 and 1 in the help below.
    if (!report.Carried()) {
        return Fail(context, QuotedName(path) +
                                 " carries no checksums, so whether it is intact cannot be told; "
                                 "build it again without --no-checksums");
    }
    if (!report.Intact()) {
        // Quotes the message the patcher itself gives for a damaged container, so the user can
        // match it with what the patcher showed.
        return AnswerNo(context, QuotedName(path) + " is " + report.Summary() + "; the patcher refuses it (" +
                                     PatcherMessage(ContainerRefusal(ContainerStatus::Damaged)) +
                                     "): get the patch again");
    }
    return EXIT_OK;
}

} // namespace

// Exactly one operand is required, which is what lets RunCheck use the first operand without
// testing for it.
extern const Verb CHECK_VERB = {
    "check",
    "tell whether a patch is intact by its checksums",
    "PATCH",
    "Reads the container at the end of PATCH and its checksum block, which build and diff write, and\n"
    "checks the block itself, the record table with the trailer head, and every payload, without\n"
    "any archive. Exit status 0 only when all of them hold; 1 when any is damaged (named: the\n"
    "block, the table or the record); 2 when PATCH carries no checksums or cannot be read. A damaged\n"
    "patch is one the patcher refuses with \"Can't read patch data\" before it writes anything. A\n"
    "signed patch is checked like any other.\n\n"
    "It prints one line for the block, one for the table and one for each record (holds, differs,\n"
    "unreadable, or not checked once the block or the table fails), then its verdict. Payloads are read\n"
    "as the patcher reads them: small ones through a read-ahead window, larger ones in pieces of\n"
    "512 KiB.\n\n"
    "Example: patchtool check patch.exe\n",
    {},
    1,
    1,
    RunCheck,
};
