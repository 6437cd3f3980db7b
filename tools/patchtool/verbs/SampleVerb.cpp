// patchtool sample: a small archive set to try patches on, its payloads, and the same set with
// the payloads applied, for diff.

#include "archive/ArchiveEntry.h"
#include "archive/ArchiveNames.h"
#include "archive/ArchivePath.h"
#include "archive/DataArchive.h"
#include "archive/EntryNumbering.h"
#include "archive/EntryPlacement.h"
#include "archive/LooseResourceFile.h"
#include "filesystem/PathNames.h"
#include "tools/patchtool/commandline/Report.h"
#include "tools/patchtool/commandline/Verb.h"
#include "tools/patchtool/outputs/AtomicOutputFile.h"
#include "tools/patchtool/text/JsonDocument.h"
#include "tools/patchtool/text/JsonWriter.h"
#include "tools/patchtool/text/Utf8.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t FILLED_ENTRIES = 12;
constexpr std::uint32_t LOOSE_FILES = 3;
constexpr std::uint32_t PACKED_ENTRY = 4;
constexpr const wchar_t* LIST_FILE = L"list.txt"; // beside the payloads, for build --list

// Text that shows where it came from when the data file is dumped.
Bytes Text(const std::string& label, std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(label[i % label.size()]);
    }
    return bytes;
}

// Entries 0 to 11 hold text of varied lengths, each in a slot of its own; entry 4
// is packed, so any replacement moves it. The rest of the index is empty.
struct SampleSet {
    std::vector<ArchiveEntry> entries =
        std::vector<ArchiveEntry>(ARCHIVE_SHORT_ENTRY_COUNT, ArchiveEntry{0, 0, 0, 0});
    Bytes data;
    std::vector<Bytes> looseFiles; // whole files, header included
};

SampleSet MakeSampleSet() {
    SampleSet set;
    for (std::size_t i = 0; i < FILLED_ENTRIES; ++i) {
        const Bytes bytes = Text("old entry " + std::to_string(i) + ". ", 40 + 23 * i);
        set.entries[i] =
            ArchiveEntry{set.data.size(), bytes.size(), bytes.size(), i == PACKED_ENTRY ? 1u : 0u};
        set.data.insert(set.data.end(), bytes.begin(), bytes.end());
        set.data.resize(SlotLength(set.data.size()));
    }
    for (std::uint32_t r = 0; r < LOOSE_FILES; ++r) {
        const Bytes payload = Text("old resource. ", 300 + 50 * r);
        LooseFileHeader header;
        BuildLooseFileHeader(static_cast<std::uint32_t>(payload.size()), header);
        Bytes file(reinterpret_cast<const std::uint8_t*>(&header),
                   reinterpret_cast<const std::uint8_t*>(&header + 1));
        file.insert(file.end(), payload.begin(), payload.end());
        file.resize(LooseFileLength(static_cast<std::uint32_t>(payload.size())));
        set.looseFiles.push_back(std::move(file));
    }
    return set;
}

struct SamplePayload {
    std::uint32_t entry;
    Bytes bytes;
};

// Entry 3 keeps its slot length (written in place), 7 grows and 4 is packed (both move to the end
// of the data file), and 1207 and 1208 overwrite the first two loose files.
std::vector<SamplePayload> MakePayloads(const SampleSet& set) {
    const struct {
        std::uint32_t entry;
        std::size_t size;
    } sizes[] = {{3, set.entries[3].size + 5},
                 {7, set.entries[7].size + 100},
                 {4, set.entries[4].size},
                 {1207, 1000},
                 {1208, 70000}};
    std::vector<SamplePayload> payloads;
    for (const auto& s : sizes) {
        payloads.push_back({s.entry, Text("NEW " + std::to_string(s.entry) + "! ", s.size)});
    }
    return payloads;
}

std::wstring PayloadFileName(const SamplePayload& payload) {
    return std::to_wstring(payload.entry) + L".bin";
}

// The sample's paths are its folder, which can be used, and names of its own.
Status WriteWhole(ToolContext& context, const std::wstring& path, const void* data, std::size_t size,
                  bool force) {
    OutputRules rules;
    rules.force = force;
    rules.archiveFileAllowed = true;
    CAtomicOutputFile out(context);
    if (Status created = out.Create(path, rules); !created) {
        return created;
    }
    if (Status written = out.Write(data, size); !written) {
        return written;
    }
    return out.Commit();
}

Status WriteWhole(ToolContext& context, const std::wstring& path, const Bytes& bytes, bool force) {
    return WriteWhole(context, path, bytes.data(), bytes.size(), force);
}

Status MakeFolder(CFileSystem& fileSystem, const std::wstring& path) {
    if (const ErrorOr<void> made = fileSystem.MakeDirectories(path.c_str()); !made) {
        return Cannot("make the folder", path, made.Error(), {});
    }
    return {};
}

Status WriteSet(ToolContext& context, const std::wstring& directory, const SampleSet& set, bool force) {
    const std::wstring res = JoinNativePath(directory, ARCHIVE_RESOURCE_DIRECTORY_NAME);
    if (Status made = MakeFolder(context.fileSystem, res); !made) {
        return made;
    }
    if (Status index = WriteWhole(context, JoinNativePath(directory, ARCHIVE_INDEX_FILE_NAME),
                                  set.entries.data(), set.entries.size() * sizeof(ArchiveEntry), force);
        !index) {
        return index;
    }
    if (Status data = WriteWhole(context, JoinNativePath(directory, ARCHIVE_DATA_FILE_NAME), set.data, force);
        !data) {
        return data;
    }
    for (std::uint32_t r = 0; r < set.looseFiles.size(); ++r) {
        if (Status loose =
                WriteWhole(context, JoinNativePath(res, LooseFileName(r)), set.looseFiles[r], force);
            !loose) {
            return loose;
        }
    }
    return {};
}

// Puts the bytes written to the file at `path` on the disk, or says why not, naming the file.
Status SyncWrittenFile(CFileSystem& fileSystem, const std::wstring& path) {
    ErrorOr<std::unique_ptr<CAbstractFile>> opened = fileSystem.OpenFile(path.c_str(), FILE_MODE_WRITE);
    if (!opened) {
        return Cannot("write", path, opened.Error(), "the disk did not confirm it");
    }
    const std::unique_ptr<CAbstractFile> file = std::move(*opened);
    if (const ErrorOr<void> synced = file->Sync(); !synced) {
        return Cannot("write", path, synced.Error(), "the disk did not confirm it");
    }
    return {};
}

// The first file of an archive set that lies in `directory`, if any.
std::optional<std::wstring> ArchiveFileIn(CFileSystem& fileSystem, const std::wstring& directory) {
    for (const wchar_t* name :
         {ARCHIVE_INDEX_FILE_NAME, ARCHIVE_DATA_FILE_NAME, ARCHIVE_RESOURCE_DIRECTORY_NAME}) {
        const std::wstring path = JoinNativePath(directory, name);
        if (fileSystem.QueryFileStatus(path.c_str(), false).type != FileType::Missing) {
            return path;
        }
    }
    return std::nullopt;
}

int RunSample(const Invocation& invocation, ToolContext& context) {
    const std::wstring& directory = invocation.operands[0];
    if (!IsUsablePath(directory)) {
        return Fail(context, UnusableName(directory));
    }
    const bool force = invocation.Has("force");
    const std::wstring modified = JoinNativePath(directory, L"modified");
    const std::wstring payloadFolder = JoinNativePath(directory, L"payloads");
    for (const std::wstring& folder : {directory, modified}) {
        if (const auto existing = ArchiveFileIn(context.fileSystem, folder); existing && !force) {
            return Fail(context, QuotedName(folder) + " already holds an archive (" + QuotedName(*existing) +
                                     "); give --force to replace it with the sample");
        }
    }

    const SampleSet set = MakeSampleSet();
    const std::vector<SamplePayload> payloads = MakePayloads(set);
    // The payload files are judged before anything is written, so a refusal leaves no half-made sample.
    OutputRules rules;
    rules.force = force;
    for (const SamplePayload& payload : payloads) {
        const std::wstring path = JoinNativePath(payloadFolder, PayloadFileName(payload));
        if (Status allowed = CheckOutputTarget(context, path, rules); !allowed) {
            return Fail(context, allowed.Error().Text());
        }
    }
    if (Status allowed = CheckOutputTarget(context, JoinNativePath(payloadFolder, LIST_FILE), rules);
        !allowed) {
        return Fail(context, allowed.Error().Text());
    }
    std::string list = "# entry  payload file (relative to this list)\n";
    if (Status written = WriteSet(context, directory, set, force); !written) {
        return Fail(context, written.Error().Text());
    }
    if (Status made = MakeFolder(context.fileSystem, payloadFolder); !made) {
        return Fail(context, made.Error().Text());
    }
    for (const SamplePayload& payload : payloads) {
        const std::wstring name = PayloadFileName(payload);
        list += std::to_string(payload.entry) + " " + ToUtf8(name) + "\n";
        if (Status written = WriteWhole(context, JoinNativePath(payloadFolder, name), payload.bytes, force);
            !written) {
            return Fail(context, written.Error().Text());
        }
    }
    if (Status written =
            WriteWhole(context, JoinNativePath(payloadFolder, LIST_FILE), list.data(), list.size(), force);
        !written) {
        return Fail(context, written.Error().Text());
    }

    // The modified copy is the sample with its payloads applied by the archive code that the
    // patch run uses, so it is exactly what running a patch of them produces.
    if (Status written = WriteSet(context, modified, set, force); !written) {
        return Fail(context, written.Error().Text());
    }
    CDataArchive archive(context.fileSystem, modified, ArchiveAccess::ReadWrite);
    if (!archive.Open()) {
        return Fail(context, "cannot open the archive just written in " + QuotedName(modified));
    }
    for (const SamplePayload& payload : payloads) {
        if (const ReplaceResult replaced = archive.ReplaceEntry(
                payload.entry, payload.bytes.data(), static_cast<std::uint32_t>(payload.bytes.size()));
            !replaced) {
            const std::error_code& reason = replaced.Error().reason;
            // A loose file is one file; an index entry's bytes and record lie in the two files of the set.
            const EntryTarget target = ResolveEntryNumber(archive.GetEntries().size(), payload.entry);
            const std::wstring where =
                target.kind == EntryTargetKind::LooseFile
                    ? JoinPath(archive.GetResourceDirectory().c_str(), LooseFileName(target.number).c_str())
                    : modified;
            return Fail(context,
                        Cannot("apply the sample payload of entry " + std::to_string(payload.entry) +
                                   (target.kind == EntryTargetKind::LooseFile ? " to" : " to the archive in"),
                               where, reason, "the file system refused it")
                            .Text());
        }
    }

    // The archive code flushes nothing, as a patch run does not; the modified set is an output like
    // the rest, so what it wrote reaches the disk before the set is reported.
    std::vector<std::wstring> changed = {archive.GetIndexPath(), archive.GetDataPath()};
    for (const SamplePayload& payload : payloads) {
        const EntryTarget target = ResolveEntryNumber(archive.GetEntries().size(), payload.entry);
        if (target.kind == EntryTargetKind::LooseFile) {
            changed.push_back(
                JoinPath(archive.GetResourceDirectory().c_str(), LooseFileName(target.number).c_str()));
        }
    }
    for (const std::wstring& path : changed) {
        if (Status synced = SyncWrittenFile(context.fileSystem, path); !synced) {
            return Fail(context, synced.Error().Text());
        }
    }

    if (invocation.Has("json")) {
        CJsonWriter json(context.out);
        BeginJsonDocument(json);
        json.NameField("folder", directory);
        json.Field("entryCount", std::uint64_t{ARCHIVE_SHORT_ENTRY_COUNT});
        json.Field("looseFileCount", std::uint64_t{LOOSE_FILES});
        json.NameField("payloadFolder", payloadFolder);
        json.NameField("list", JoinNativePath(payloadFolder, LIST_FILE));
        json.Key("payloadEntries");
        json.BeginArray();
        for (const SamplePayload& payload : payloads) {
            json.Number(std::uint64_t{payload.entry});
        }
        json.EndArray();
        json.NameField("modified", modified);
        json.EndObject();
        json.Finish();
        return EXIT_OK;
    }
    const std::string where = QuotedName(directory);
    context.out.Write(
        "sample archive in " + where + ": DATA0.RKV (" + std::to_string(ARCHIVE_SHORT_ENTRY_COUNT) +
        " entries), DATA1.RKV and res with " + std::to_string(LOOSE_FILES) + " loose files\n" +
        "payloads for entries 3, 7, 4, 1207 and 1208 in " + QuotedName(payloadFolder) +
        " (listed in list.txt)\n" + "the same archive with them applied in " + QuotedName(modified) + "\n");
    return EXIT_OK;
}

constexpr OptionSpec OPTIONS[] = {
    {"force", 'f', "", "replace an archive and sample files already in DIR"},
};

constexpr OperandSpec OPERANDS[] = {{"DIR", "the folder to make", OperandKind::NewFolder}};

} // namespace

extern const Verb SAMPLE_VERB = {
    "sample",
    "make a sample archive to try patches on",
    "DIR [--force]",
    "Writes a small archive set into DIR (DATA0.RKV with 1207 entries, DATA1.RKV, res\\D00000.bin to\n"
    "res\\D00002.bin), payloads for it in DIR/payloads with a list for 'build --list', and in\n"
    "DIR/modified the same archive with those payloads applied. Refuses a DIR (or DIR/modified)\n"
    "that already holds an archive unless --force.\n\n"
    "The payloads are for entries 3, 7, 4, 1207 and 1208, listed in DIR/payloads/list.txt.\n\n"
    "Example: patchtool sample sample\n",
    OPTIONS,
    1,
    1,
    RunSample,
    OPERANDS,
};
