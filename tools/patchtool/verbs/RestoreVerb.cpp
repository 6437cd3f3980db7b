// patchtool restore: puts an archive back as it was when a backup was made.

#include "filesystem/NativePath.h"
#include "tools/patchtool/backup/BackupFile.h"
#include "tools/patchtool/commandline/Report.h"
#include "tools/patchtool/commandline/Verb.h"
#include "tools/patchtool/text/JsonWriter.h"
#include "tools/patchtool/text/TextFormat.h"
#include "tools/patchtool/text/Utf8.h"
#include "tools/patchtool/verbs/ArchiveArguments.h"
#include "tools/patchtool/verbs/BackupProgressLine.h"

#include <string>

namespace fs = std::filesystem;

namespace {

int RunRestore(const Invocation& invocation, ToolContext& context) {
    int status = EXIT_FAILED;
    const auto operands = FileAndFolderOperands(invocation, context, status);
    if (!operands) {
        return status;
    }
    const fs::path& backup = operands->file;
    const fs::path& folder = operands->folder;
    BackupError error;
    BackupDescription restored;
    {
        CBackupProgressLine progress(context, "restore");
        if (!RestoreBackup(FromNativePath(backup), FromNativePath(folder), error, &progress, &restored)) {
            return Fail(context, BackupErrorText(error) + (error.incomplete
                                                               ? "; the restore is incomplete: run it again"
                                                               : "; nothing was written"));
        }
    }
    std::size_t slots = 0;
    std::size_t looseFiles = 0;
    for (const BackupPartInfo& part : restored.parts) {
        slots += part.kind == BackupPartKind::DataSlot ? 1 : 0;
        looseFiles += part.kind == BackupPartKind::LooseFile ? 1 : 0;
    }
    if (invocation.Has("json")) {
        CJsonWriter json;
        json.BeginObject();
        json.Field("backup", ToUtf8(FromNativePath(backup), Utf8Mode::Strict));
        json.Field("folder", ToUtf8(FromNativePath(folder), Utf8Mode::Strict));
        json.Field("slots", std::uint64_t{slots});
        json.Field("looseFiles", std::uint64_t{looseFiles});
        json.Field("dataSize", restored.header.dataSize);
        json.EndObject();
        context.out.Write(json.Text());
    } else {
        context.out.Write("restored " + Quoted(folder) + " from " + Quoted(backup) + ": the index, " +
                          std::to_string(slots) + (slots == 1 ? " data slot, " : " data slots, ") +
                          std::to_string(looseFiles) + (looseFiles == 1 ? " loose file" : " loose files") +
                          "; the data file is " + GroupedNumber(restored.header.dataSize) +
                          " bytes long again\n");
    }
    return EXIT_OK;
}

constexpr OptionSpec OPTIONS[] = {
    {"json", 0, "", "print one JSON document"},
};

} // namespace

extern const Verb RESTORE_VERB = {
    "restore",
    "put an archive back as it was when a backup was made",
    "FILE DIR [--json]",
    "Checks the backup FILE whole (every length and checksum) and that it was made of the archive in\n"
    "DIR, and only then writes: the index file, the saved slots of the data file, the data file cut\n"
    "back to its old length, and the saved loose files. Afterwards every file of the archive is byte\n"
    "for byte as before the patch ran, whether the run succeeded, failed part-way or was killed. A\n"
    "damaged backup or one of another archive is refused with nothing written; an interrupted restore\n"
    "is completed by running it again. A running patch makes restore refuse.\n\n"
    "Example: patchtool restore game/patch-backup-20260101-120000.ptb game\n",
    OPTIONS,
    2,
    2,
    RunRestore,
};
