#pragma once

#include "tools/patchtool/commandline/Verb.h"
#include "tools/patchtool/outputs/AtomicOutputFile.h"

#include <cstdint>
#include <filesystem>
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

// The patcher that patchtool uses when --patcher names none: the one beside its own executable.
std::filesystem::path DefaultPatcher(const ToolContext& context);

// Writes `output` (checked against `rules` first): the patcher at `patcherPath`, then the payloads
// in order, then the container's table and trailer. Refuses a patcher that is not an executable of
// the output's kind (PE for an .exe output, else patchtool's own kind), that is not a patcher (it
// lacks the patcher's marker section) or that already carries a container, and payloads whose
// positions would pass 32 bits, before anything is written; the output appears only when complete.
// `patcherNamed`: given with --patcher, so a refusal need not point there. `label` heads the
// progress line. `checksums`: the container carries a checksum block, summed from
// the bytes as they are copied. False with `error` saying why; `patchSize`, when given, receives
// the size of the patch file written.
// The line that build and diff end with: "'patch.exe': 5 payloads of 71,547 bytes, patch file
// 107,232 bytes".
std::string PatchSummary(const std::filesystem::path& output, std::size_t payloadCount,
                         std::uint64_t payloadBytes, std::uint64_t patchSize);

bool WritePatch(ToolContext& context, const std::filesystem::path& output, const OutputRules& rules,
                const std::filesystem::path& patcherPath, bool patcherNamed,
                const std::vector<PatchPayload>& payloads, CPayloadSource& source, const std::string& label,
                bool checksums, std::string& error, std::uint64_t* patchSize = nullptr);
