/*
 * Reports a finished patch from the facts its writer collected, without reading the patch back.
 * The text form puts the verb's own lines before the summary in a single write; the JSON form
 * leaves those lines out, so that the output stays one document.
 */
#include "tools/patchtool/verbs/WrittenPatchReport.h"

#include "archive/ArchiveEntry.h"
#include "archive/EntryNumbering.h"
#include "tools/patchtool/engines/ArchiveFacts.h"
#include "tools/patchtool/text/JsonDocument.h"
#include "tools/patchtool/text/JsonWriter.h"

void ReportWrittenPatch(ToolContext& context, const Invocation& invocation, const WrittenPatch& patch,
                        const std::string& lines) {
    if (!invocation.Has("json")) {
        context.out.Write(
            lines + PatchSummary(patch.output, patch.payloads.size(), patch.payloadBytes, patch.patchSize));
        return;
    }
    CJsonWriter json(context.out);
    BeginJsonDocument(json);
    json.NameField("output", patch.output);
    json.Field("fileSize", patch.patchSize);
    json.Field("payloadBytes", patch.payloadBytes);
    json.Field("checksums", patch.checksums);
    json.Key("records");
    json.BeginArray();
    for (std::size_t i = 0; i < patch.payloads.size(); ++i) {
        const PatchPayload& payload = patch.payloads[i];
        json.BeginObject();
        json.Field("position", std::uint64_t{i});
        json.Field("entry", payload.entry);
        json.Field("size", payload.size);
        json.Key("target");
        // The target is worked out from the entry number and the fixed short entry count alone, as
        // no archive's index is at hand here.
        WriteTargetJson(ResolveEntryNumber(ARCHIVE_SHORT_ENTRY_COUNT, payload.entry), json);
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    json.Finish();
}
