#pragma once

#include "tools/patchtool/commandline/Verb.h"
#include "tools/patchtool/outputs/AtomicOutputFile.h"
#include "tools/patchtool/outputs/PatcherImage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Writing a patch: a copy of the patcher with payloads appended as a container, streamed through
// a fixed buffer whatever the payloads' sizes. `build` and `diff` both write their patches here.

// One payload of the patch, known by its size before a byte of it is read.
struct PatchPayload {
    std::uint32_t entry;
    std::uint32_t size;
    std::string origin; // how messages name it: "'3=title.bin'", "entry 3 of 'modified'"
};

// Gives the payloads' bytes, each from its first byte to its last, in the patch's order.
class CPayloadSource {
public:
    CPayloadSource() = default;
    CPayloadSource(const CPayloadSource&) = delete;
    CPayloadSource& operator=(const CPayloadSource&) = delete;
    virtual ~CPayloadSource() = default;

    // Makes payload `index` the one that Read continues; false with `error` saying why.
    virtual bool Start(std::size_t index, std::string& error) = 0;
    // The next `size` bytes of the payload started last; false with `error` saying why.
    virtual bool Read(void* buffer, std::uint32_t size, std::string& error) = 0;
};

// How the patch is written, beyond its payloads.
struct PatchOptions {
    bool checksums = true;  // the container carries a checksum block, summed as the bytes are copied
    PatchIdentity identity; // the author's name and version, for a Windows patch only
};

// The options of build and diff that shape the patch `output`: --no-checksums, --name TEXT and
// --version X.Y.Z (a Windows patch only); or what is wrong with them, a usage error.
std::optional<std::string> ReadPatchOptions(const Invocation& invocation, ToolContext& context,
                                            const std::wstring& output, PatchOptions& options);

// The patcher that patchtool uses when --patcher names none: the one beside its own executable.
std::wstring DefaultPatcher(const ToolContext& context);

// Writes `output` (checked against `rules` first): the patcher at `patcherPath`, then the payloads
// in order, then the container's table and trailer. Refuses a patcher that is not an executable of
// the output's kind (PE for an .exe output, else patchtool's own kind), that is not a patcher (it
// lacks the patcher's marker section) or that already carries a container, and payloads whose
// positions would pass 32 bits, before anything is written; the output appears only when complete.
// A Windows patch is the patcher with a certificate table that signed it left out (and a line
// that says so), its version strings naming the patch as `options` asks, and its own PE checksum.
// `patcherNamed`: given with --patcher, so a refusal need not point there. `label` heads the
// progress line. False with `error` saying why; `patchSize`, when given, receives the size of the
// patch file written.
// The line that build and diff end with: "'patch.exe': 5 payloads of 71,547 bytes, patch file
// 107,232 bytes".
std::string PatchSummary(const std::wstring& output, std::size_t payloadCount, std::uint64_t payloadBytes,
                         std::uint64_t patchSize);

bool WritePatch(ToolContext& context, const std::wstring& output, const OutputRules& rules,
                const std::wstring& patcherPath, bool patcherNamed, const std::vector<PatchPayload>& payloads,
                CPayloadSource& source, const std::string& label, const PatchOptions& options,
                std::string& error, std::uint64_t* patchSize = nullptr);
