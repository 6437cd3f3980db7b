// patchtool backup: saves, in one file, exactly what running a patch can change in an archive.

#include "filesystem/PathNames.h"
#include "tools/patchtool/backup/BackupSelection.h"
#include "tools/patchtool/backup/BackupWriter.h"
#include "tools/patchtool/commandline/Report.h"
#include "tools/patchtool/commandline/Verb.h"
#include "tools/patchtool/outputs/AtomicOutputFile.h"
#include "tools/patchtool/text/JsonDocument.h"
#include "tools/patchtool/text/JsonWriter.h"
#include "tools/patchtool/text/TextFormat.h"
#include "tools/patchtool/verbs/ArchiveArguments.h"
#include "tools/patchtool/verbs/BackupProgressLine.h"
#include "tools/patchtool/verbs/ShellWord.h"

#include <chrono>
#include <string>

namespace {

// Lets the backup writer put its bytes into the atomic output file. Put can only answer yes or no,
// so the full Status stays here for RunBackup to read after a failure.
class COutputSink : public CBackupSink {
public:
    explicit COutputSink(CAtomicOutputFile& setOutput) : output(setOutput) {}
    bool Put(const void* bytes, std::uint32_t size) override {
        // Each call replaces the Status of the one before, so a failure can be read here only as
        // long as no further Put follows it.
        written = output.Write(bytes, size);
        return static_cast<bool>(written);
    }

    Status written; // what the output said when it failed

private:
    CAtomicOutputFile& output;
};

// A path that names the same file from any folder the command is pasted in.
std::wstring Absolute(CFileSystem& fileSystem, const std::wstring& path) {
    // When the system gives no absolute path, the path as typed is used: the backup is already
    // committed by then, and a less portable undo command is better than an error.
    const ErrorOr<std::wstring> absolute = fileSystem.AbsolutePath(path.c_str());
    if (!absolute) {
        return path;
    }
    // ".." after a link leads elsewhere than the name's parent, so only "." is taken out then.
    return HasParentStep(*absolute) ? *absolute : LexicallyNormalPath(*absolute);
}

// "patchtool restore BACKUP DIR" with both paths absolute and quoted for this platform's shell.
std::string UndoCommand(CFileSystem& fileSystem, const std::wstring& backup, const std::wstring& folder) {
    // The backup and the folder are made absolute separately, since -o may place the backup
    // outside the folder.
    return "patchtool restore " + ShellWord(Absolute(fileSystem, backup)) + " " +
           ShellWord(Absolute(fileSystem, folder));
}

// Works in a fixed order: check the operands, settle the target name, write to a temporary file,
// read that back, commit it, and only then report. Each failure returns before the commit, so the
// result and the undo command are printed only for a backup that is in place.
int RunBackup(const Invocation& invocation, ToolContext& context) {
    const auto operands = FileAndFolderOperands(invocation, context.fileSystem);
    if (!operands) {
        return Fail(context, operands.Error());
    }
    const std::wstring& patch = operands->file;
    const std::wstring& folder = operands->folder;
    // Whole seconds since the clock's epoch, taken once: the same value goes into the default
    // name, the backup itself and the JSON document, so the three agree however long the backup
    // takes.
    const auto createdAt = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    CFileSystem& fileSystem = context.fileSystem;
    // Anything but Missing counts as taken, so a folder or a special file of that name blocks it
    // just as a regular file does.
    const auto taken = [&](const std::wstring& path) {
        return fileSystem.QueryFileStatus(path.c_str(), false).type != FileType::Missing;
    };
    std::wstring target;
    if (const std::wstring* output = invocation.Value("output")) {
        if (!IsUsablePath(*output)) {
            return Fail(context, UnusableName(*output));
        }
        target = *output;
        // A folder would also count as taken below; testing for it first gives the message that
        // explains what -o expects.
        if (fileSystem.QueryFileStatus(target.c_str(), true).type == FileType::Directory) {
            return Fail(context, Refusal(target, "is a folder; -o names the backup file to write"));
        }
        // Refusing here, before the set is read, spares the user a long wait for a backup that
        // could not be put in place.
        if (taken(target)) {
            return Fail(
                context,
                Refusal(target, "already exists; a backup never replaces a file: choose another name"));
        }
    } else {
        // A name of its own for each backup, as cp --backup=numbered gives: the patch's name and the
        // time, and a number when that is taken (two backups within a second).
        const std::wstring patchName = NativeFileName(patch);
        // `target` starts empty, so the body runs at least once, with number 0. While the joined
        // path is taken the number goes up: with the plain name and -1 both present, the third
        // pass settles on -2.
        for (unsigned number = 0; target.empty() || taken(target); ++number) {
            const std::wstring name = DefaultBackupName(patchName, createdAt, number);
            // The default name is made from the patch's name with a suffix added, so it is checked
            // in its own right before it is joined to the folder.
            if (!IsUsablePath(name)) {
                return Fail(context, UnusableName(name));
            }
            target = JoinNativePath(folder, name);
        }
    }

    CAtomicOutputFile output(context);
    OutputRules rules;
    rules.inputs = {patch};
    if (Status created = output.Create(target, rules); !created) {
        return Fail(context, created.Error().Text());
    }
    // The sink holds a reference to `output`, which is declared before it and so outlives it.
    COutputSink sink(output);
    RunPlan plan;
    BackupSelection selection;
    {
        // The block destroys the progress line once the backup has succeeded, before the
        // read-back, the warnings and the result.
        CBackupProgressLine progress(context, "backup");
        // `plan` and `selection` are filled along with the backup and used again after the commit,
        // for the link warnings and the counts in the report.
        const Status backedUp =
            BackupForPatch(context.fileSystem, patch, folder, createdAt, sink, plan, selection, &progress);
        if (!backedUp) {
            // When the output failed, the writer learned only that Put returned false; the sink's
            // Status has the actual cause, such as a full disk, and takes precedence. If every
            // write went through, the writer's own error is the one to show.
            const ToolError& error = sink.written ? backedUp.Error() : sink.written.Error();
            return Fail(context, error.Text() + "; no backup was written", error);
        }
    }
    // Read back as restore will read it, so the undo printed below is one that restore takes.
    if (Status readBack =
            ReadBackBackup(context.fileSystem, output.TemporaryPath(), output.BytesWritten(), target);
        !readBack) {
        return Fail(context, readBack.Error().Text() + "; no backup was written", readBack.Error());
    }
    // Must come after the read-back and before any output: from here on the backup exists under
    // `target`, and the undo command that names it is true.
    if (Status committed = output.Commit(); !committed) {
        return Fail(context, committed.Error().Text());
    }
    // These are warnings, not failures: the backup is complete, but the user should know that the
    // patch and its undo both reach outside the folder.
    for (const auto& [name, leadsTo] : selection.linksOutside) {
        Warn(context, name + " is a link to " + QuotedName(leadsTo) +
                          ", outside the folder: the run writes there, and so does restore");
    }

    if (invocation.Has("json")) {
        // Made without a sink, the writer collects the document, so Text() fetches it with its
        // line break and Finish() is not needed.
        CJsonWriter json;
        BeginJsonDocument(json);
        // The three paths go through NameField, as a name may hold what UTF-8 cannot; the "Raw"
        // field beside each then keeps the exact form.
        json.NameField("backup", Absolute(fileSystem, target));
        json.NameField("patch", Absolute(fileSystem, patch));
        json.NameField("folder", Absolute(fileSystem, folder));
        json.Field("createdAt", createdAt);
        json.Field("undoCommand", UndoCommand(fileSystem, target, folder));
        json.Field("fileSize", output.BytesWritten());
        // The conversion picks one overload of Field: where size_t is a type distinct from both
        // unsigned overloads, the plain call would be ambiguous.
        json.Field("touchedEntryCount", std::uint64_t{selection.touchedEntries.size()});
        json.Field("slotCount", std::uint64_t{selection.slots.size()});
        json.Field("looseFileCount", std::uint64_t{selection.looseFiles.size()});
        json.Field("dataSize", plan.dataSizeBefore);
        json.EndObject();
        context.out.Write(json.Text());
    } else {
        // The first line shows the target as it was given or built, the undo command its absolute
        // form. The slot and file counts choose their noun by number, so 1 gives "1 data slot" and
        // 0 gives "0 data slots".
        context.out.Write("backup " + QuotedName(target) + ": " + GroupedNumber(output.BytesWritten()) +
                          " bytes: the index, " + Counted(selection.slots.size(), "data slot", "data slots") +
                          ", " + Counted(selection.looseFiles.size(), "loose file", "loose files") +
                          " and the data file's length (" + GroupedNumber(plan.dataSizeBefore) + " bytes)\n" +
                          "to undo the patch: " + UndoCommand(fileSystem, target, folder) + "\n");
    }
    return EXIT_OK;
}

// RunBackup looks this option up by its long name, "output", so the two spellings must stay the
// same.
constexpr OptionSpec OPTIONS[] = {
    {"output", 'o', "FILE", "write the backup to FILE (default: DIR/NAME-backup-YYYYMMDD-HHMMSS.ptb)"},
};

// The order is a contract with FileAndFolderOperands, which takes operand 0 as the file and
// operand 1 as the folder. CheckOperandKinds uses the same entries to spot a swap, and the first
// noun then appears in its hint.
constexpr OperandSpec OPERANDS[] = {{"PATCH", "the patch", OperandKind::Patch},
                                    {"DIR", "the archive folder", OperandKind::Folder}};

} // namespace

// A const object at namespace scope is local to its source file by default; `extern` makes this
// one visible to code elsewhere that declares it.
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
