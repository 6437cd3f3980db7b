#include "tools/patchtool/outputs/PatchWriter.h"

#include "container/ChecksumBlock.h"
#include "container/ContainerReader.h"
#include "container/PatcherMarker.h"
#include "filesystem/NativePath.h"
#include "tools/containerwriter/ContainerLayout.h"
#include "tools/patchtool/commandline/Progress.h"
#include "tools/patchtool/commandline/Report.h"
#include "tools/patchtool/engines/Pieces.h"
#include "tools/patchtool/outputs/ExecutableKind.h"
#include "tools/patchtool/outputs/InputFile.h"
#include "tools/patchtool/text/TextFormat.h"

#include <algorithm>
#include <cwctype>
#include <memory>
#include <new>

namespace fs = std::filesystem;

namespace {

// Copies `length` bytes, as `read` fills each piece, into the output; `error` says what failed.
template <typename Read>
bool CopyInPieces(CAtomicOutputFile& output, std::uint64_t length, Read&& read, CProgress& progress,
                  std::string& error) {
    error.clear();
    const bool copied = InPieces(
        length, [&](std::uint64_t, unsigned char* piece, std::uint32_t size) { return read(piece, size); },
        [&](const unsigned char* piece, std::uint32_t size) {
            const Status written = output.Write(piece, size);
            if (!written) {
                error = written.Error().Text();
                return false;
            }
            progress.Advance(size);
            return true;
        });
    if (!copied && error.empty()) {
        error = "out of memory for the copy buffer";
    }
    return copied;
}

bool EndsWithExe(const fs::path& path) {
    std::wstring extension = FromNativePath(path.extension());
    for (wchar_t& c : extension) {
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    }
    return extension == L".exe";
}

ExecutableKind OwnKind(ToolContext& context) {
    const Expected<InputFile> own = OpenInputFile(context.fileSystem, context.executable);
    return own ? DetectExecutableKind(*own->file) : ExecutableKind::Unknown;
}

// Copies the whole patcher from its start into the output. A read that fails is put down to the
// patcher, a write to the output.
bool CopyPatcher(CAtomicOutputFile& output, InputFile& input, CProgress& progress, std::string& error) {
    if (!input.file->Seek64(0)) {
        error = "the patcher: cannot read " + Quoted(input.path) + ": it cannot be positioned";
        return false;
    }
    return CopyInPieces(
        output, input.size,
        [&](unsigned char* piece, std::uint32_t size) {
            const Status read = ReadExactly(input, piece, size);
            if (!read) {
                error = "the patcher: " + read.Error().Text();
            }
            return static_cast<bool>(read);
        },
        progress, error);
}

// Copies payload `index` into the output and gives the checksum of the bytes copied. A read that
// fails is put down to the payload's origin, a write to the output.
bool CopyPayload(CAtomicOutputFile& output, CPayloadSource& source, std::size_t index,
                 const PatchPayload& payload, CProgress& progress, std::uint64_t& checksum,
                 std::string& error) {
    if (!source.Start(index, error)) {
        error = payload.origin + ": " + error;
        return false;
    }
    CChecksum sum;
    const bool copied = CopyInPieces(
        output, payload.size,
        [&](unsigned char* piece, std::uint32_t size) {
            if (!source.Read(piece, size, error)) {
                error = payload.origin + ": " + error;
                return false;
            }
            sum.Add(piece, size);
            return true;
        },
        progress, error);
    checksum = sum.Value();
    return copied;
}

} // namespace

fs::path DefaultPatcher(const ToolContext& context) {
    const fs::path own = context.executable;
    fs::path name = ToNativePath(L"patcher").value_or("patcher");
    name += own.extension();
    return own.parent_path() / name;
}

std::string PatchSummary(const fs::path& output, std::size_t payloadCount, std::uint64_t payloadBytes,
                         std::uint64_t patchSize) {
    return Quoted(output) + ": " + Counted(payloadCount, "payload", "payloads") + " of " +
           GroupedNumber(payloadBytes) + " bytes, patch file " + GroupedNumber(patchSize) + " bytes\n";
}

bool WritePatch(ToolContext& context, const fs::path& output, const OutputRules& rules,
                const fs::path& patcherPath, bool patcherNamed, const std::vector<PatchPayload>& payloads,
                CPayloadSource& source, const std::string& label, bool checksums, std::string& error,
                std::uint64_t* patchSize) {
    Expected<InputFile> opened = OpenInputFile(context.fileSystem, patcherPath);
    if (!opened) {
        error =
            "the patcher: " + opened.Error().Text() + (patcherNamed ? "" : "; name one with --patcher EXE");
        return false;
    }
    InputFile& patcher = *opened;
    const ExecutableKind kind = DetectExecutableKind(*patcher.file);
    const ExecutableKind wanted = EndsWithExe(output) ? ExecutableKind::Pe : OwnKind(context);
    if (kind == ExecutableKind::Unknown || (wanted != ExecutableKind::Unknown && kind != wanted)) {
        error = "the patcher " + Quoted(patcherPath) + " is " + ExecutableKindName(kind) + ", but " +
                Quoted(output) + " needs " + ExecutableKindName(wanted);
        return false;
    }
    // Any other executable of the right kind (patchtool itself, a system program, an installer)
    // would make a "patch" that never applies its payloads.
    if (!CarriesPatcherMarker(*patcher.file, kind)) {
        error =
            "the patcher " + Quoted(patcherPath) + " is " + ExecutableKindName(kind) +
            " but not a patcher: expected the patcher program that comes with patchtool, which carries a " +
            PATCHER_MARKER_SECTION + " section" + (patcherNamed ? "" : "; name one with --patcher EXE");
        return false;
    }
    PatchContainer existing;
    if (ReadContainer(*patcher.file, existing) != ContainerStatus::NoSignature) {
        error = "the patcher " + Quoted(patcherPath) +
                " already carries patch data; build from the plain patcher";
        return false;
    }

    CContainerPlan plan(patcher.size, checksums);
    for (const PatchPayload& payload : payloads) {
        plan.AddPayload(payload.entry, payload.size);
        if (!plan.PositionsFit()) {
            error = payload.origin + ": the patch would reach past 4 GiB (" +
                    GroupedNumber(plan.EndPosition()) + " bytes), and its positions are 32-bit";
            return false;
        }
    }

    CAtomicOutputFile out(context);
    OutputRules patchRules = rules;
    patchRules.executable = true;
    if (const Status created = out.Create(output, patchRules); !created) {
        error = created.Error().Text();
        return false;
    }
    CProgress progress(context, label, plan.EndPosition());
    if (!CopyPatcher(out, patcher, progress, error)) {
        return false;
    }
    std::vector<std::uint64_t> payloadChecksums(payloads.size());
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        if (!CopyPayload(out, source, i, payloads[i], progress, payloadChecksums[i], error)) {
            return false;
        }
    }
    const std::vector<std::uint8_t> tail =
        plan.Tail(checksums ? payloadChecksums : std::vector<std::uint64_t>{});
    if (const Status written = out.Write(tail.data(), tail.size()); !written) {
        error = written.Error().Text();
        return false;
    }
    if (patchSize != nullptr) {
        *patchSize = out.BytesWritten();
    }
    if (const Status committed = out.Commit(); !committed) {
        error = committed.Error().Text();
        return false;
    }
    return true;
}
