/*
 * Checks the paths given on a command line before a verb works on them, at two levels. The kind
 * check looks for operands that are plainly the wrong sort of thing, usually swapped, and answers
 * with a usage error; whatever it cannot decide it lets pass. The operand functions then apply the
 * strict test and return the path or the open file, or an error with the reason. A path the kind
 * check passed may therefore still be refused.
 */
#include "tools/patchtool/verbs/ArchiveArguments.h"

#include "container/ContainerReader.h"
#include "filesystem/PathNames.h"
#include "tools/patchtool/backup/BackupReader.h"
#include "tools/patchtool/commandline/OptionParser.h"
#include "tools/patchtool/commandline/Report.h"
#include "tools/patchtool/outputs/InputFile.h"
#include "tools/patchtool/text/Utf8.h"

namespace {

Expected<std::wstring> ReadableFileOperand(const std::wstring& operand, CFileSystem& fileSystem) {
    if (!IsUsablePath(operand)) {
        return Refusal({}, UnusableName(operand));
    }
    // Only the outcome of the check counts here: the size is dropped and the caller gets the path
    // back.
    if (const Expected<std::uint64_t> size = StatInputFile(fileSystem, operand); !size) {
        return size.Error();
    }
    return operand;
}

Expected<std::wstring> FolderOperand(const std::wstring& operand, CFileSystem& fileSystem) {
    if (!IsUsablePath(operand)) {
        return Refusal({}, UnusableName(operand));
    }
    const FileStatus folder = fileSystem.QueryFileStatus(operand.c_str(), true);
    // Missing is tested before the type, so that the system's reason reaches the message instead
    // of a bare "is not a folder".
    if (folder.type == FileType::Missing) {
        return Cannot("open the folder", operand, folder.error, {});
    }
    if (folder.type != FileType::Directory) {
        return Refusal({}, QuotedName(operand) + " is not a folder");
    }
    return operand;
}

bool IsFileKind(OperandKind kind) {
    return kind == OperandKind::Patch || kind == OperandKind::Backup || kind == OperandKind::PatchOrBackup;
}

bool IsFolderKind(OperandKind kind) {
    return kind == OperandKind::Folder || kind == OperandKind::NewFolder;
}

// What is wrong with `path` as an operand of `kind`, or empty when nothing is known to be. A name
// that leads nowhere or cannot be looked at is the verb's to report, with the system's reason.
std::string KindProblem(const std::wstring& path, OperandKind kind, CFileSystem& fileSystem) {
    const FileType found = fileSystem.QueryFileStatus(path.c_str(), true).type;
    if (found == FileType::Missing) {
        return "";
    }
    const bool folder = found == FileType::Directory;
    if (IsFileKind(kind)) {
        if (folder) {
            return "is a folder";
        }
        // Either format is welcome for PatchOrBackup, so there is nothing to read. A thing that is
        // neither folder nor regular file is not opened here; it stays with the verb.
        if (kind == OperandKind::PatchOrBackup || found != FileType::File || !IsUsablePath(path)) {
            return "";
        }
        // The backup's magic and the container's trailer are a few bytes at either end: cheap.
        Expected<InputFile> input = OpenInputFile(fileSystem, path);
        // A file that cannot be opened is no proof of a wrong kind. The verb meets the same
        // failure and reports it.
        if (!input) {
            return "";
        }
        const bool backup = LooksLikeBackup(*input->file);
        if (kind == OperandKind::Patch && backup) {
            return "is a backup, not a patch";
        }
        PatchContainer container;
        // Only positive evidence of the other format is a problem. A file that is neither a backup
        // nor a readable container passes, so a damaged backup gets the verb's own error and not a
        // hint about the order.
        if (kind == OperandKind::Backup && !backup &&
            ReadContainer(*input->file, container) == ContainerStatus::Ready) {
            return "is a patch, not a backup";
        }
        return "";
    }
    // Reached by folder kinds and by kinds that are neither file nor folder; the latter have no
    // rule here and pass.
    if (IsFolderKind(kind) && !folder) {
        return found == FileType::File ? "is a file" : "is not a folder";
    }
    return "";
}

// " (the patch first)" for operands that can be swapped; else what each one is, in order.
std::string OrderHint(std::span<const OperandSpec> specs) {
    // One file and one folder can only be mixed up by swapping, so naming the first is enough: "
    // (the patch first)". With two files the loop below spells out both, as in " (the patch, then
    // the backup)".
    if (specs.size() == 2 && IsFileKind(specs[0].kind) != IsFileKind(specs[1].kind)) {
        return " (" + std::string(specs[0].noun) + " first)";
    }
    std::string text;
    for (const OperandSpec& spec : specs) {
        text += (text.empty() ? " (" : ", then ") + std::string(spec.noun);
    }
    return text + ")";
}

} // namespace

int CheckOperandKinds(const Verb& verb, const Invocation& invocation, ToolContext& context) {
    // The lists may differ in length, and the shorter one bounds the index into both.
    const std::size_t count = std::min(verb.operandSpecs.size(), invocation.operands.size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::wstring& path = invocation.operands[i];
        // An unusable name is not looked up at all; the operand functions refuse it later with
        // UnusableName.
        if (!IsUsablePath(path)) {
            continue;
        }
        // The first operand with a problem ends the check, so swapped operands give one message,
        // about the first of them.
        const std::string problem = KindProblem(path, verb.operandSpecs[i].kind, context.fileSystem);
        if (!problem.empty()) {
            return UsageError(context, &verb,
                              QuotedName(path) + " " + problem + ExpectedOperands(verb) +
                                  OrderHint(verb.operandSpecs));
        }
    }
    return EXIT_OK;
}

Expected<InputFile> OpenFileOperand(const std::wstring& operand, CFileSystem& fileSystem) {
    if (!IsUsablePath(operand)) {
        return Refusal({}, UnusableName(operand));
    }
    return OpenInputFile(fileSystem, operand);
}

Expected<FileAndFolder> FileAndFolderOperands(const Invocation& invocation, CFileSystem& fileSystem) {
    // Both operands are indexed without a check, so the invocation must hold at least two. The
    // file is judged first, and when both are wrong only its error is reported.
    Expected<std::wstring> file = ReadableFileOperand(invocation.operands[0], fileSystem);
    if (!file) {
        return file.Error();
    }
    Expected<std::wstring> folder = FolderOperand(invocation.operands[1], fileSystem);
    if (!folder) {
        return folder.Error();
    }
    return FileAndFolder{std::move(*file), std::move(*folder)};
}
