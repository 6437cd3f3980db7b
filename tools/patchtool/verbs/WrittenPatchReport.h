#pragma once

// What build and diff say once their patch is written: a summary line, or the one JSON document.

#include "tools/patchtool/commandline/Verb.h"
#include "tools/patchtool/outputs/PatchWriter.h"

#include <cstdint>
#include <string>
#include <vector>

struct WrittenPatch {
    std::wstring output;
    std::vector<PatchPayload> payloads; // in the patch's order
    std::uint64_t payloadBytes = 0;
    std::uint64_t patchSize = 0;
    bool checksums = true; // the container carries a checksum block
};

// Prints `lines` (text of the verb's own, before the summary) and the summary, or under --json the
// document: the output, its size, the records and whether it carries checksums.
void ReportWrittenPatch(ToolContext& context, const Invocation& invocation, const WrittenPatch& patch,
                        const std::string& lines = {});
