// patchtool backup: saves, in one file, exactly what running a patch can change in an archive.

#include "filesystem/NativePath.h"
#include "tools/patchtool/backup/BackupSelection.h"
#include "tools/patchtool/backup/BackupWriter.h"
#include "tools/patchtool/commandline/Report.h"
#include "tools/patchtool/commandline/Verb.h"
#include "tools/patchtool/outputs/AtomicOutputFile.h"
#include "tools/patchtool/text/JsonDocument.h"
#include "tools/patchtool/text/JsonWriter.h"
#include "tools/patchtool/text/TextFormat.h"
#include "tools/patchtool/text/Utf8.h"
#include "tools/patchtool/text/Visible.h"
#include "tools/patchtool/verbs/ArchiveArguments.h"
#include "tools/patchtool/verbs/BackupProgressLine.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <string>

namespace fs = std::filesystem;

namespace {

class COutputSink : public CBackupSink {
public:
    explicit COutputSink(CAtomicOutputFile& setOutput) : output(setOutput) {}
    bool Put(const void* bytes, std::uint32_t size) override {
        written = output.Write(bytes, size);
        return static_cast<bool>(written);
    }

    Status written; // what the output said when it failed

private:
    CAtomicOutputFile& output;
};

// A path as one word for the shell of this platform, quoted only where the shell would split it or
// read something into it: cmd.exe strips double quotes (which no Windows name holds); a POSIX shell
// takes single quotes, and a single quote inside as '\''. Pasted, the word names the path exactly.
std::string ShellWord(const fs::path& path) {
    const std::string text = ToUtf8(FromNativePath(path));
#ifdef _WIN32
    // cmd.exe expands %NAME% inside quotes too; only a defined variable's name between two percent
    // signs is changed, which no folder the tool writes to is expected to hold.
    if (!text.empty() && text.find_first_of(" \t&|<>^(),;=") == std::string::npos) {
        return text;
    }
    return "\"" + text + "\"";
#else
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x80 || std::isalnum(byte) != 0 || std::strchr("@%+=:,./_-", c) != nullptr;
    });
    if (plain) {
        return text;
    }
    if (Visible(text) != text) {
        // Control characters would act on the terminal that shows the command: $'...' names them
        // by escapes instead, which bash, ksh, zsh and recent sh read back as the bytes.
        std::string escaped;
        for (const char c : text) {
            escaped += c == '\\' ? std::string("\\\\") : c == '\'' ? std::string("\\'") : std::string(1, c);
        }
        return "$'" + Visible(escaped) + "'";
    }
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
#endif
}

// A path that names the same file from any folder the command is pasted in.
fs::path Absolute(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) {
        return path;
    }
    // ".." after a link leads elsewhere than the name's parent, so only "." is taken out then.
    for (const fs::path& part : absolute) {
        if (part == "..") {
            return absolute;
        }
    }
    return absolute.lexically_normal();
}

// "patchtool restore BACKUP DIR" with both paths absolute and quoted for this platform's shell.
std::string UndoCommand(const fs::path& backup, const fs::path& folder) {
    return "patchtool restore " + ShellWord(Absolute(backup)) + " " + ShellWord(Absolute(folder));
}

int RunBackup(const Invocation& invocation, ToolContext& context) {
    const auto operands = FileAndFolderOperands(invocation);
    if (!operands) {
        return Fail(context, operands.Error());
    }
    const fs::path& patch = operands->file;
    const fs::path& folder = operands->folder;
    const auto createdAt = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    const auto taken = [](const fs::path& path) {
        std::error_code error;
        return fs::exists(fs::symlink_status(path, error));
    };
    fs::path target;
    if (const std::wstring* output = invocation.Value("output")) {
        const auto path = ToNativePath(*output);
        if (!path) {
            return Fail(context, UnusableName(*output));
        }
        target = *path;
        std::error_code error;
        if (fs::is_directory(fs::status(target, error))) {
            return Fail(context,
                        Refusal(FromNativePath(target), "is a folder; -o names the backup file to write"));
        }
        if (taken(target)) {
            return Fail(context,
                        Refusal(FromNativePath(target),
                                "already exists; a backup never replaces a file: choose another name"));
        }
    } else {
        // A name of its own for each backup, as cp --backup=numbered gives: the patch's name and the
        // time, and a number when that is taken (two backups within a second).
        const std::wstring patchName = FromNativePath(patch.filename());
        for (unsigned number = 0; target.empty() || taken(target); ++number) {
            const std::wstring name = DefaultBackupName(patchName, createdAt, number);
            const auto native = ToNativePath(name);
            if (!native) {
                return Fail(context, UnusableName(name));
            }
            target = folder / *native;
        }
    }

    CAtomicOutputFile output(context);
    OutputRules rules;
    rules.inputs = {patch};
    if (Status created = output.Create(target, rules); !created) {
        return Fail(context, created.Error().Text());
    }
    COutputSink sink(output);
    RunPlan plan;
    BackupSelection selection;
    {
        CBackupProgressLine progress(context, "backup");
        const Status backedUp =
            BackupForPatch(context.fileSystem, FromNativePath(patch), FromNativePath(folder), createdAt, sink,
                           plan, selection, &progress);
        if (!backedUp) {
            const ToolError& error = sink.written ? backedUp.Error() : sink.written.Error();
            return Fail(context, error.Text() + "; no backup was written", error);
        }
    }
    // Read back as restore will read it, so the undo printed below is one that restore takes.
    if (Status readBack = ReadBackBackup(context.fileSystem, FromNativePath(output.TemporaryPath()),
                                         output.BytesWritten(), FromNativePath(target));
        !readBack) {
        return Fail(context, readBack.Error().Text() + "; no backup was written", readBack.Error());
    }
    if (Status committed = output.Commit(); !committed) {
        return Fail(context, committed.Error().Text());
    }
    for (const auto& [name, leadsTo] : selection.linksOutside) {
        const auto native = ToNativePath(leadsTo);
        Warn(context, name + " is a link to " + (native ? Quoted(*native) : QuotedName(leadsTo)) +
                          ", outside the folder: the run writes there, and so does restore");
    }

    if (invocation.Has("json")) {
        CJsonWriter json;
        BeginJsonDocument(json);
        json.NameField("backup", FromNativePath(Absolute(target)));
        json.NameField("patch", FromNativePath(Absolute(patch)));
        json.NameField("folder", FromNativePath(Absolute(folder)));
        json.Field("createdAt", createdAt);
        json.Field("undoCommand", UndoCommand(target, folder));
        json.Field("fileSize", output.BytesWritten());
        json.Field("touchedEntryCount", std::uint64_t{selection.touchedEntries.size()});
        json.Field("slotCount", std::uint64_t{selection.slots.size()});
        json.Field("looseFileCount", std::uint64_t{selection.looseFiles.size()});
        json.Field("dataSize", plan.dataSizeBefore);
        json.EndObject();
        context.out.Write(json.Text());
    } else {
        context.out.Write("backup " + Quoted(target) + ": " + GroupedNumber(output.BytesWritten()) +
                          " bytes: the index, " + Counted(selection.slots.size(), "data slot", "data slots") +
                          ", " + Counted(selection.looseFiles.size(), "loose file", "loose files") +
                          " and the data file's length (" + GroupedNumber(plan.dataSizeBefore) + " bytes)\n" +
                          "to undo the patch: " + UndoCommand(target, folder) + "\n");
    }
    return EXIT_OK;
}

constexpr OptionSpec OPTIONS[] = {
    {"output", 'o', "FILE", "write the backup to FILE (default: DIR/NAME-backup-YYYYMMDD-HHMMSS.ptb)"},
};

constexpr OperandSpec OPERANDS[] = {{"PATCH", "the patch", OperandKind::Patch},
                                    {"DIR", "the archive folder", OperandKind::Folder}};

} // namespace

extern const Verb BACKUP_VERB = {
    "backup",
    "save what a patch would change in an archive, to undo it later",
    "PATCH DIR [-o FILE]",
    "Saves in one file exactly what running PATCH in DIR can change: the whole index file, the data\n"
    "file's length, the old bytes of every slot the run overwrites in place and every loose file it\n"
    "overwrites, with a checksum of each part and of the whole. The file is written completely or not\n"
    "at all, by default in DIR as NAME-backup-YYYYMMDD-HHMMSS.ptb, NAME the patch's name without its\n"
    "extension, with -1, -2 and so on before .ptb when that name is taken; an existing file is never\n"
    "replaced. The archive is opened for reading only, so a set that you may read but not write is\n"
    "backed up too (with -o to a place you may write), and held against runs: a running patch makes\n"
    "backup refuse, and no patch starts while it reads. The\n"
    "backup records which files it was made of, so it restores into this folder only, not into a\n"
    "copy of it. It ends with the command that undoes the patch, with absolute paths quoted for this\n"
    "system's shell.\n\n"
    "Besides the saved parts it records an XXH3-64 checksum of every other byte of the set: of the data\n"
    "file below its end, region by region (a mebibyte each; regions double in size past 65,536 of\n"
    "them), the saved slots counted as zero, and of every loose file in res; it reads the whole set once\n"
    "for that. The files are known by their identities (device and inode number on Linux, volume serial\n"
    "number and file index on Windows). The undo command is quoted only where a path needs it: double\n"
    "quotes for cmd.exe on Windows, single quotes on POSIX with '\\'' for a single quote inside.\n\n"
    "Example: patchtool backup patch.exe game\n",
    OPTIONS,
    2,
    2,
    RunBackup,
    OPERANDS,
};
