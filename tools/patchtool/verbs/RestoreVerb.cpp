// patchtool restore: puts an archive back as it was when a backup was made.

#include "archive/ArchiveNames.h"
#include "archive/LooseResourceFile.h"
#include "tools/patchtool/backup/BackupRestore.h"
#include "tools/patchtool/commandline/Report.h"
#include "tools/patchtool/commandline/Verb.h"
#include "tools/patchtool/engines/ArchiveFacts.h"
#include "tools/patchtool/text/JsonDocument.h"
#include "tools/patchtool/text/JsonWriter.h"
#include "tools/patchtool/text/TextFormat.h"
#include "tools/patchtool/text/Utf8.h"
#include "tools/patchtool/verbs/ArchiveArguments.h"
#include "tools/patchtool/verbs/BackupProgressLine.h"

#include <string>

namespace {

// One write of a restore: which file of the set, where, how many bytes.
struct RestoreWrite {
    std::string file; // the archive's name for it: "DATA1.RKV", "res\\D00000.bin"
    std::string path; // the same relative to the folder, as a path of this platform
    // Zero for a whole file. For a saved slot it is the byte offset in the data file, taken from
    // the part's target.
    std::uint64_t position;
    std::uint64_t length;
    // The reports turn on this flag: when it is false, the write covers only the bytes from
    // position to position + length, and the text gives that offset instead of "the whole file".
    bool whole; // the file becomes exactly these bytes
};

// Derives the list from the backup's parts, in their order, and writes nothing itself. The text
// and the JSON report both call it, so they name the same writes. The cut of the data file is not
// in the list, since no part stands for it; both reports take it from the two data sizes.
std::vector<RestoreWrite> Writes(const BackupDescription& backup) {
    std::vector<RestoreWrite> writes;
    for (const BackupPartInfo& part : backup.parts) {
        switch (part.kind) {
        case BackupPartKind::IndexFile:
            writes.push_back(
                {ToUtf8(ARCHIVE_INDEX_FILE_NAME), ToUtf8(ARCHIVE_INDEX_FILE_NAME), 0, part.length, true});
            break;
        case BackupPartKind::DataSlot:
            // The meaning of part.target depends on the kind: here it is an offset in the data
            // file, for a loose file below it is the resource number.
            writes.push_back({ToUtf8(ARCHIVE_DATA_FILE_NAME), ToUtf8(ARCHIVE_DATA_FILE_NAME), part.target,
                              part.length, false});
            break;
        case BackupPartKind::LooseFile: {
            const auto resource = static_cast<std::uint32_t>(part.target);
            writes.push_back({LooseFileDisplayName(resource), LooseFilePath(resource), 0, part.length, true});
            break;
        }
        // These kinds add no row to the list. There is no default label, so a new kind that puts
        // bytes into the set needs a case of its own here, or the reports will leave it out.
        case BackupPartKind::TouchedEntries:
        case BackupPartKind::Origin:
        case BackupPartKind::DataRegions:
        case BackupPartKind::LooseChecksums:
            break;
        }
    }
    return writes;
}

// Builds one indented line for each write and then a closing line on the data file's length, which
// is there even when no slot was saved.
std::string WritesText(const RestoreResult& result) {
    std::string text;
    for (const RestoreWrite& write : Writes(result.backup)) {
        text += "  " + write.file + ": " + GroupedNumber(write.length) + " bytes" +
                (write.whole ? ", the whole file" : " at " + GroupedNumber(write.position)) + "\n";
    }
    const std::uint64_t dataSize = result.backup.header.dataSize;
    // Compares the length found before the restore with the one in the backup's header. With 5000
    // before and 4000 in the header the line tells of a cut from 5000 to 4000; with 4000 in both
    // it says that the length is kept.
    text +=
        "  " + ToUtf8(ARCHIVE_DATA_FILE_NAME) +
        (result.dataSizeBefore == dataSize ? " keeps its length of " + GroupedNumber(dataSize) + " bytes\n"
                                           : " cut from " + GroupedNumber(result.dataSizeBefore) + " to " +
                                                 GroupedNumber(dataSize) + " bytes\n");
    return text;
}

// What the read-back after the writes found, and what it checked that by; what the backup holds
// nothing of is named, as no check covers it.
std::string CheckedText(const RestoreResult& result) {
    // Stays empty when nothing is missing, so it can be appended to each result below without a
    // test. The first name brings the lead-in and later ones only a separator: A and B give "; not
    // held by the backup, so not checked: A; B".
    std::string notHeld;
    for (const std::string& name : result.notHeld) {
        notHeld += (notHeld.empty() ? "; not held by the backup, so not checked: " : "; ") + name;
    }
    // This case must come first: without checksums of the rest of the set, the claim below about
    // every byte would have nothing behind it.
    if (!result.wholeSetChecked) {
        return "checked: the bytes put back against the saved parts; a backup of format version " +
               std::to_string(result.backup.header.version) + " holds no checksums of the rest of the set" +
               notHeld + "\n";
    }
    const std::string how =
        "checked: the bytes put back against the saved parts, the rest of the set against the backup's "
        "checksums: every byte of the set is as when the backup was made";
    // Differences passed by force are still in the set after the restore, so the claim is narrowed
    // by their number, as in "but for the 2 places --force let pass".
    if (!result.forcedDifferences.empty()) {
        return how + ", but for the " + Counted(result.forcedDifferences.size(), "place", "places") +
               " --force let pass" + notHeld + "\n";
    }
    return how + notHeld + "\n";
}

// RestoreBackup does the checking and the writing; the rest of this function turns its result into
// notes, warnings and one report. A dry run takes the same path, so each message that speaks of a
// write needs a wording for both cases.
int RunRestore(const Invocation& invocation, ToolContext& context) {
    const auto operands = FileAndFolderOperands(invocation, context.fileSystem);
    if (!operands) {
        return Fail(context, operands.Error());
    }
    const std::wstring& backup = operands->file;
    const std::wstring& folder = operands->folder;
    RestoreOptions options;
    options.force = invocation.Has("force");
    options.dryRun = invocation.Has("dry-run");
    // Declared outside the block because the reports need it after the progress line and the
    // Expected are gone.
    RestoreResult result;
    {
        // The block ends the life of the progress line before the notes and warnings below are
        // written.
        CBackupProgressLine progress(context, "restore");
        Expected<RestoreResult> restored =
            RestoreBackup(context.fileSystem, backup, folder, options, &progress);
        if (!restored) {
            const ToolError& error = restored.Error();
            // The ending relies on error.incomplete: RestoreBackup has to set it once something in
            // the set may have been written, or the user is told that nothing was.
            return Fail(context,
                        error.Text() + (error.incomplete ? "; the restore is incomplete: run it again"
                                                         : "; nothing was written"),
                        error);
        }
        result = std::move(*restored);
    }
    if (!result.identityNote.empty()) {
        // The note and forcedPast both follow the backup's quoted name directly, so their text has
        // to read on from it as a predicate.
        Notices(context).Write("patchtool: note: " + QuotedName(backup) + " " + result.identityNote +
                               "; the set's checksums say that its bytes are those the backup was made of, "
                               "so it " +
                               (options.dryRun ? "would be" : "is") + " restored\n");
    }
    if (!result.forcedPast.empty()) {
        Warn(context, QuotedName(backup) + " " + result.forcedPast + "; restoring into " +
                          QuotedName(folder) + " all the same, as --force asks");
    }
    // The places are joined into a single warning, while files that were gone get one warning each
    // below.
    if (!result.forcedDifferences.empty()) {
        std::string places;
        for (const std::string& difference : result.forcedDifferences) {
            places += (places.empty() ? "" : "; ") + difference;
        }
        Warn(context,
             QuotedName(folder) + " changed since " + QuotedName(backup) +
                 " was made where its patch never writes: " + places + "; restoring all the same, as " +
                 "--force asks: the index goes back whole, and the bytes and loose files the backup does not "
                 "hold stay as they are");
    }
    for (const std::string& name : result.putBackGone) {
        Warn(context, name + " was gone from " + QuotedName(folder) + "; " +
                          (options.dryRun ? "the restore would put it back" : "put back") +
                          " whole from the backup, as --force asks");
    }
    // Counted once for both reports. The index is left out of the counts, as the text names it by
    // itself.
    std::size_t slots = 0;
    std::size_t looseFiles = 0;
    for (const BackupPartInfo& part : result.backup.parts) {
        slots += part.kind == BackupPartKind::DataSlot ? 1 : 0;
        looseFiles += part.kind == BackupPartKind::LooseFile ? 1 : 0;
    }
    // Tested before the dry run, so --json with --dry-run still gives the JSON document; its
    // dryRun field tells the two cases apart.
    if (invocation.Has("json")) {
        // This writer is given no output, so the document is gathered in memory and goes out in
        // one piece through Text() at the end.
        CJsonWriter json;
        BeginJsonDocument(json);
        json.NameField("backup", backup);
        json.NameField("folder", folder);
        json.Field("dryRun", options.dryRun);
        // Follows forcedPast alone. Differences and vanished files that were let pass appear in
        // their own arrays further down, so a reader of the JSON has to look at those too.
        json.Field("forced", !result.forcedPast.empty());
        json.Field("identityNote", result.identityNote);
        json.Field("slotCount", std::uint64_t{slots});
        json.Field("looseFileCount", std::uint64_t{looseFiles});
        json.Key("writes");
        json.BeginArray();
        for (const RestoreWrite& write : Writes(result.backup)) {
            json.BeginObject();
            json.Field("name", write.file);
            json.Field("path", write.path);
            json.Field("offset", write.position);
            json.Field("length", write.length);
            json.Field("wholeFile", write.whole);
            json.EndObject();
        }
        json.EndArray();
        // The two sizes stand for the cut, which the writes array does not hold; equal values mean
        // that the length does not change.
        json.Field("dataSizeBefore", result.dataSizeBefore);
        json.Field("dataSizeAfter", result.backup.header.dataSize);
        json.Key("forcedDifferences");
        json.BeginArray();
        for (const std::string& difference : result.forcedDifferences) {
            json.String(difference);
        }
        json.EndArray();
        json.Key("putBackGone");
        json.BeginArray();
        for (const std::string& name : result.putBackGone) {
            json.String(name);
        }
        json.EndArray();
        json.Field("checked", result.checked);
        json.Field("wholeSetChecked", result.wholeSetChecked);
        json.Key("notHeld");
        json.BeginArray();
        for (const std::string& name : result.notHeld) {
            json.String(name);
        }
        json.EndArray();
        json.EndObject();
        context.out.Write(json.Text());
    } else if (options.dryRun) {
        // Leaves out CheckedText, as a dry run has written nothing that could be read back.
        context.out.Write("restoring " + QuotedName(folder) + " from " + QuotedName(backup) +
                          " would write, and nothing was written:\n" + WritesText(result));
    } else {
        context.out.Write("restored " + QuotedName(folder) + " from " + QuotedName(backup) + ": the index, " +
                          Counted(slots, "data slot", "data slots") + ", " +
                          Counted(looseFiles, "loose file", "loose files") + "; the data file is " +
                          GroupedNumber(result.backup.header.dataSize) + " bytes long again\n" +
                          CheckedText(result));
    }
    return EXIT_OK;
}

// The names must match the strings RunRestore passes to Has, here without the leading dashes.
constexpr OptionSpec OPTIONS[] = {
    {"dry-run", 0, "", "run every check and say what would be written, writing nothing"},
    {"force", 'f', "", "restore a set changed since the backup all the same"},
};

// The order is that of the usage line: the backup first, then the folder.
constexpr OperandSpec OPERANDS[] = {{"FILE", "the backup", OperandKind::Backup},
                                    {"DIR", "the archive folder", OperandKind::Folder}};

} // namespace

// A const object at namespace scope is local to its source file by default; extern lets other
// files refer to this one. The help text describes the checks, the order of writes and the effect
// of --force, so it has to change along with them.
extern const Verb RESTORE_VERB = {
    "restore",
    "put an archive back as it was when a backup was made",
    "FILE DIR [--dry-run] [--force]",
    "Checks the backup FILE whole (every length and checksum); that the set in DIR is, wherever the\n"
    "patch never writes, byte for byte as when the backup was made (the index's other entries, the data\n"
    "file below its old end, every loose file the patch does not write); and that the disk has the room\n"
    "the restore takes. Only then it writes: the index file, the saved slots of the data file, the data\n"
    "file cut back to its old length, then the saved loose files. It then reads back what it wrote (no\n"
    "patch can run on the set from its first check to its end), says that every byte is as when the\n"
    "backup was made, and fails (exit status 2) when one it wrote is not. A damaged backup, one of\n"
    "another archive, a set changed since by anything but the patch (naming the first entry, region or\n"
    "file that differs) are refused with nothing written; --force restores all the same, leaving what\n"
    "the backup does not hold as it is. The set is known by its bytes: where its files are other files\n"
    "than the backup was made of (after a remount, or in a copy of the folder), a note says so and the\n"
    "restore goes on. A backup of format version 1 or 2 holds no checksums of the set and restores only\n"
    "with --force, which also passes files that are not those it was made of. An interrupted restore is\n"
    "completed by running it again. A running patch makes restore refuse. With --dry-run it runs every\n"
    "check and lists each write (file, position, bytes) and the data file's cut, and writes nothing.\n\n"
    "Example: patchtool restore game/patch-backup-20260101-120000.ptb game\n",
    OPTIONS,
    2,
    2,
    RunRestore,
    OPERANDS,
};
