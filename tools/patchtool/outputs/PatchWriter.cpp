/*
 * Builds a patch file: a copy of the patcher program, then the payloads, then the container's
 * tail. WritePatch vets the patcher and lays out the positions in a CContainerPlan before it
 * creates any output. It then streams everything through one CPatchOutput, which feeds the PE
 * checksum as it writes, and commits the file at the end. Since the temporary file goes with its
 * CAtomicOutputFile, a failure at any step before the commit leaves no partial patch. The other
 * public functions serve the verbs around it, with their options, the default patcher path and the
 * closing summary.
 */
#include "tools/patchtool/outputs/PatchWriter.h"

#include "container/ChecksumBlock.h"
#include "container/ContainerReader.h"
#include "container/PatcherMarker.h"
#include "filesystem/PathNames.h"
#include "tools/containerwriter/ContainerLayout.h"
#include "tools/patchtool/commandline/Progress.h"
#include "tools/patchtool/commandline/Report.h"
#include "tools/patchtool/engines/Pieces.h"
#include "tools/patchtool/outputs/ExecutableKind.h"
#include "tools/patchtool/outputs/InputFile.h"
#include "tools/patchtool/outputs/PatcherImage.h"
#include "tools/patchtool/text/TextFormat.h"
#include "tools/patchtool/text/Utf8.h"

#include <algorithm>
#include <cwctype>
#include <memory>
#include <new>

namespace {

// The patch as it is written: every byte goes into the PE checksum too, which a Windows patch
// carries once the last byte is written.
class CPatchOutput {
public:
    explicit CPatchOutput(CAtomicOutputFile& output) : file(output) {}

    Status Write(const void* data, std::size_t size) {
        // Bytes must arrive in file order, because the PE checksum adds up 16-bit words and then
        // the file's length.
        checksum.Add(static_cast<const unsigned char*>(data), size);
        return file.Write(data, size);
    }
    // Call this after the last Write, since the sum covers the whole file. The value is stored
    // little endian, so 0x0001A2B3 becomes B3 A2 01 00, and it goes through WriteAt so that it is
    // not added to the sum itself.
    Status PutChecksum(std::uint64_t position) {
        const std::uint32_t value = checksum.Value();
        const unsigned char bytes[4] = {
            static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
        return file.WriteAt(position, bytes, sizeof(bytes));
    }

private:
    CAtomicOutputFile& file;
    CPeChecksum checksum;
};

// Copies `length` bytes, as `read` fills each piece, into the output; `error` says what failed.
template <typename Read>
bool CopyInPieces(CPatchOutput& output, std::uint64_t length, Read&& read, CProgress& progress,
                  std::string& error) {
    // Starts empty because an empty text after a failure has a meaning below: neither callback
    // reported anything, so the buffer could not be had. A `read` that returns false must
    // therefore set `error`.
    error.clear();
    const bool copied = InPieces(
        length,
        [&](std::uint64_t position, unsigned char* piece, std::uint32_t size) {
            return read(position, piece, size);
        },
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

// "NAME.exe" in any case; a name that is all extension (".exe") has none.
bool EndsWithExe(const std::wstring& path) {
    const std::wstring name = NativeFileName(path);
    // Also keeps the start of the substring from going below zero. "Fix.EXE" has 7 characters, so
    // its last 4 start at 3 and match once lowered.
    if (name.size() <= 4) {
        return false;
    }
    std::wstring extension = name.substr(name.size() - 4);
    for (wchar_t& c : extension) {
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    }
    return extension == L".exe";
}

ExecutableKind OwnKind(ToolContext& context) {
    // When patchtool's own file cannot be opened the kind is Unknown, and WritePatch then accepts
    // a patcher of either kind.
    const Expected<InputFile> own = OpenInputFile(context.fileSystem, context.executable);
    return own ? DetectExecutableKind(*own->file) : ExecutableKind::Unknown;
}

// The kind of patch `output` is: a Windows patch by its name, else one like patchtool itself.
ExecutableKind PatchKind(ToolContext& context, const std::wstring& output) {
    // The name comes first so that a Windows patch can be built on Linux: "fix.exe" is Pe there,
    // while "fix" follows patchtool's own kind.
    return EndsWithExe(output) ? ExecutableKind::Pe : OwnKind(context);
}

std::string NotWindowsPatch(const std::wstring& output) {
    return "--name and --version go into a Windows patch's version information, and " + QuotedName(output) +
           " is not one (a Windows patch ends in .exe)";
}

// Copies the patcher from its start into the output, as `copy` has it. A read that fails is put
// down to the patcher, a write to the output.
bool CopyPatcher(CPatchOutput& output, InputFile& input, const PatcherCopy& copy, CProgress& progress,
                 std::string& error) {
    // Detecting the kind and looking for the marker have moved the patcher's position, so the copy
    // has to go back to the start.
    if (!input.file->Seek64(0)) {
        error = "the patcher: cannot read " + QuotedName(input.path) + ": it cannot be positioned";
        return false;
    }
    return CopyInPieces(
        output, copy.length,
        [&](std::uint64_t position, unsigned char* piece, std::uint32_t size) {
            const Status read = ReadExactly(input, piece, size);
            if (!read) {
                error = "the patcher: " + read.Error().Text();
                return false;
            }
            // Changes the piece between reading and writing, so the output and its checksum get
            // the patch's own headers while the patcher file stays as it is.
            copy.Apply(position, piece, size);
            return true;
        },
        progress, error);
}

// Copies payload `index` into the output and gives the checksum of the bytes copied. A read that
// fails is put down to the payload's origin, a write to the output.
bool CopyPayload(CPatchOutput& output, CPayloadSource& source, std::size_t index, const PatchPayload& payload,
                 CProgress& progress, std::uint64_t& checksum, std::string& error) {
    // Readies the source for this payload before its first piece is read.
    if (!source.Start(index, error)) {
        error = payload.origin + ": " + error;
        return false;
    }
    CChecksum sum;
    const bool copied = CopyInPieces(
        output, payload.size,
        [&](std::uint64_t, unsigned char* piece, std::uint32_t size) {
            if (!source.Read(piece, size, error)) {
                error = payload.origin + ": " + error;
                return false;
            }
            sum.Add(piece, size);
            return true;
        },
        progress, error);
    // Set on failure too, when it covers only part of the payload; it counts only if the copy
    // succeeded.
    checksum = sum.Value();
    return copied;
}

} // namespace

std::optional<std::string> ReadPatchOptions(const Invocation& invocation, ToolContext& context,
                                            const std::wstring& output, PatchOptions& options) {
    options.checksums = !invocation.Has("no-checksums");
    if (const std::wstring* name = invocation.Value("name")) {
        const std::string text = ToUtf8(*name, Utf8Mode::Strict);
        if (const std::optional<std::string> wrong = CheckPatchName(text)) {
            return "--name: " + *wrong;
        }
        options.identity.name = Utf8ToUtf16(text);
    }
    if (const std::wstring* version = invocation.Value("version")) {
        const std::string text = ToUtf8(*version, Utf8Mode::Strict);
        if (const std::optional<std::string> wrong = CheckPatchVersion(text)) {
            return "--version: " + *wrong;
        }
        options.identity.version = Utf8ToUtf16(text);
    }
    // Checked while the options are read, so that a name or version for a patch that cannot hold
    // one fails before any patch is built.
    if (options.identity.Given() && PatchKind(context, output) != ExecutableKind::Pe) {
        return NotWindowsPatch(output);
    }
    return std::nullopt;
}

std::wstring DefaultPatcher(const ToolContext& context) {
    const std::wstring own = NativeFileName(context.executable);
    const std::size_t dot = own.find_last_of(L'.');
    // A dot at the start makes a hidden name, not an extension. "patchtool.exe" leads to
    // "patcher.exe" beside it, and "patchtool" to "patcher".
    const std::wstring extension = dot == std::wstring::npos || dot == 0 ? std::wstring() : own.substr(dot);
    return JoinNativePath(NativeParentPath(context.executable), L"patcher" + extension);
}

std::string PatchSummary(const std::wstring& output, std::size_t payloadCount, std::uint64_t payloadBytes,
                         std::uint64_t patchSize) {
    return QuotedName(output) + ": " + Counted(payloadCount, "payload", "payloads") + " of " +
           GroupedNumber(payloadBytes) + " bytes, patch file " + GroupedNumber(patchSize) + " bytes\n";
}

bool WritePatch(ToolContext& context, const std::wstring& output, const OutputRules& rules,
                const std::wstring& patcherPath, bool patcherNamed, const std::vector<PatchPayload>& payloads,
                CPayloadSource& source, const std::string& label, const PatchOptions& options,
                std::string& error, std::uint64_t* patchSize) {
    Expected<InputFile> opened = OpenInputFile(context.fileSystem, patcherPath);
    if (!opened) {
        error =
            "the patcher: " + opened.Error().Text() + (patcherNamed ? "" : "; name one with --patcher EXE");
        return false;
    }
    InputFile& patcher = *opened;
    const ExecutableKind kind = DetectExecutableKind(*patcher.file);
    const ExecutableKind wanted = PatchKind(context, output);
    // An Unknown patcher is refused in every case, but an Unknown `wanted` only means that
    // patchtool's own kind could not be told, so it does not rule out a patcher.
    if (kind == ExecutableKind::Unknown || (wanted != ExecutableKind::Unknown && kind != wanted)) {
        error = "the patcher " + QuotedName(patcherPath) + " is " + ExecutableKindName(kind) + ", but " +
                QuotedName(output) + " needs " + ExecutableKindName(wanted);
        return false;
    }
    // Any other executable of the right kind (patchtool itself, a system program, an installer)
    // would make a "patch" that never applies its payloads.
    if (!CarriesPatcherMarker(*patcher.file, kind)) {
        error =
            "the patcher " + QuotedName(patcherPath) + " is " + ExecutableKindName(kind) +
            " but not a patcher: expected the patcher program that comes with patchtool, which carries a " +
            PATCHER_MARKER_SECTION + " section" + (patcherNamed ? "" : "; name one with --patcher EXE");
        return false;
    }
    PatchContainer existing;
    // Only NoSignature lets the build go on. Any other status stops it, not just a container that
    // reads well.
    if (ReadContainer(*patcher.file, existing) != ContainerStatus::NoSignature) {
        error = "the patcher " + QuotedName(patcherPath) +
                " already carries patch data; build from the plain patcher";
        return false;
    }

    // A Windows patch is the patcher with its headers made the patch's own; any other is the
    // patcher's bytes as they are.
    PatcherCopy copy;
    // Starts as the whole file. PlanPeCopy gets `copy` to fill in, so the length is final only
    // after this block, and the plan below must not be made sooner.
    copy.length = patcher.size;
    if (kind == ExecutableKind::Pe) {
        PatchIdentity identity = options.identity;
        // A file name that cannot be turned into UTF-16 is left empty and does not fail the patch.
        identity.fileName = Utf8ToUtf16(ToUtf8(NativeFileName(output), Utf8Mode::Strict)).value_or(u"");
        if (!PlanPeCopy(*patcher.file, patcher.size, QuotedName(patcherPath), identity, copy, error)) {
            return false;
        }
    } else if (options.identity.Given()) {
        // ReadPatchOptions judges by the output's name and patchtool's kind; here the patcher's
        // own bytes decide.
        error = NotWindowsPatch(output);
        return false;
    }

    // Payload positions count from the end of the copied patcher, so the plan starts at
    // copy.length.
    CContainerPlan plan(copy.length, options.checksums);
    for (const PatchPayload& payload : payloads) {
        plan.AddPayload(payload.entry, payload.size);
        // Tested after each payload so that the error names the one that crosses the limit: with
        // three payloads of 1.5 GiB, the third is named. Nothing has been created yet at this
        // point.
        if (!plan.PositionsFit()) {
            error = payload.origin + ": the patch would reach past 4 GiB (" +
                    GroupedNumber(plan.EndPosition()) + " bytes), and its positions are 32-bit";
            return false;
        }
    }

    if (copy.certificateSize != 0) {
        Warn(context, "the patcher " + QuotedName(patcherPath) + " is signed; its certificate table of " +
                          GroupedNumber(copy.certificateSize) +
                          " bytes signs only the patcher and is left out, so sign the patch itself");
    }
    // From here on, returning early destroys this object, and that removes the temporary file.
    CAtomicOutputFile file(context);
    OutputRules patchRules = rules;
    patchRules.executable = true;
    if (const Status created = file.Create(output, patchRules); !created) {
        error = created.Error().Text();
        return false;
    }
    CPatchOutput out(file);
    CProgress progress(context, label, plan.EndPosition());
    if (!CopyPatcher(out, patcher, copy, progress, error)) {
        return false;
    }
    // One slot per payload, in the order the plan was given them. The copy must keep that order,
    // or the positions in the plan would point at the wrong bytes.
    std::vector<std::uint64_t> payloadChecksums(payloads.size());
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        if (!CopyPayload(out, source, i, payloads[i], progress, payloadChecksums[i], error)) {
            return false;
        }
    }
    // Comes after the payloads because their checksums are known only once they are copied, which
    // lets each source be read just once. Without checksums the plan gets an empty list. These
    // bytes do not advance the progress.
    const std::vector<std::uint8_t> tail =
        plan.Tail(options.checksums ? payloadChecksums : std::vector<std::uint64_t>{});
    if (const Status written = out.Write(tail.data(), tail.size()); !written) {
        error = written.Error().Text();
        return false;
    }
    // Waits for the tail, which the PE checksum covers too.
    if (copy.checksumPosition) {
        if (const Status written = out.PutChecksum(*copy.checksumPosition); !written) {
            error = written.Error().Text();
            return false;
        }
    }
    // Set before the commit, so the size means something only when WritePatch returns true.
    if (patchSize != nullptr) {
        *patchSize = file.BytesWritten();
    }
    if (const Status committed = file.Commit(); !committed) {
        error = committed.Error().Text();
        return false;
    }
    return true;
}
