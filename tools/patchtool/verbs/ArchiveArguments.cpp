#include "tools/patchtool/verbs/ArchiveArguments.h"

#include "container/ContainerReader.h"
#include "filesystem/NativePath.h"
#include "filesystem/SystemError.h"
#include "tools/patchtool/commandline/OptionParser.h"
#include "tools/patchtool/commandline/Report.h"
#include "tools/patchtool/outputs/InputFile.h"
#include "tools/patchtool/text/Utf8.h"

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> ReadableFileOperand(const std::wstring& operand, ToolContext& context, int& status) {
    const auto path = ToNativePath(operand);
    if (!path) {
        status = Fail(context, UnusableName(operand));
        return std::nullopt;
    }
    std::uint64_t size = 0;
    std::string error;
    if (!StatInputFile(*path, size, error)) {
        status = Fail(context, error);
        return std::nullopt;
    }
    return path;
}

std::optional<fs::path> FolderOperand(const std::wstring& operand, ToolContext& context, int& status) {
    const auto path = ToNativePath(operand);
    if (!path) {
        status = Fail(context, UnusableName(operand));
        return std::nullopt;
    }
    std::error_code error;
    const fs::file_status folder = fs::status(*path, error);
    if (error) {
        status = Fail(context, SystemFailure("open the folder", *path, error));
        return std::nullopt;
    }
    if (!fs::is_directory(folder)) {
        status = Fail(context, Quoted(*path) + " is not a folder");
        return std::nullopt;
    }
    return path;
}

bool IsFileKind(OperandKind kind) {
    return kind == OperandKind::Patch || kind == OperandKind::Backup || kind == OperandKind::PatchOrBackup;
}

bool IsFolderKind(OperandKind kind) {
    return kind == OperandKind::Folder || kind == OperandKind::NewFolder;
}

// What is wrong with `path` as an operand of `kind`, or empty when nothing is known to be. A name
// that leads nowhere or cannot be looked at is the verb's to report, with the system's reason.
std::string KindProblem(const fs::path& path, OperandKind kind, CFileSystem& fileSystem) {
    std::error_code error;
    const fs::file_status found = fs::status(path, error);
    if (error || !fs::exists(found)) {
        return "";
    }
    const bool folder = fs::is_directory(found);
    if (IsFileKind(kind)) {
        if (folder) {
            return "is a folder";
        }
        if (kind == OperandKind::PatchOrBackup || !fs::is_regular_file(found)) {
            return "";
        }
        // The backup's magic and the container's trailer are a few bytes at either end: cheap.
        InputFile input;
        std::string ignored;
        if (!OpenInputFile(fileSystem, path, input, ignored)) {
            return "";
        }
        const bool backup = LooksLikeBackup(*input.file);
        if (kind == OperandKind::Patch && backup) {
            return "is a backup, not a patch";
        }
        PatchContainer container;
        if (kind == OperandKind::Backup && !backup &&
            ReadContainer(*input.file, container) == ContainerStatus::Ready) {
            return "is a patch, not a backup";
        }
        return "";
    }
    if (IsFolderKind(kind) && !folder) {
        return fs::is_regular_file(found) ? "is a file" : "is not a folder";
    }
    return "";
}

// " (the patch first)" for operands that can be swapped; else what each one is, in order.
std::string OrderHint(std::span<const OperandSpec> specs) {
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
    const std::size_t count = std::min(verb.operandSpecs.size(), invocation.operands.size());
    for (std::size_t i = 0; i < count; ++i) {
        const auto path = ToNativePath(invocation.operands[i]);
        if (!path) {
            continue;
        }
        const std::string problem = KindProblem(*path, verb.operandSpecs[i].kind, context.fileSystem);
        if (!problem.empty()) {
            return OperandUsageError(context, verb,
                                     Quoted(*path) + " " + problem + ExpectedOperands(verb) +
                                         OrderHint(verb.operandSpecs));
        }
    }
    return EXIT_OK;
}

std::optional<FileAndFolder> FileAndFolderOperands(const Invocation& invocation, ToolContext& context,
                                                   int& status) {
    auto file = ReadableFileOperand(invocation.operands[0], context, status);
    if (!file) {
        return std::nullopt;
    }
    auto folder = FolderOperand(invocation.operands[1], context, status);
    if (!folder) {
        return std::nullopt;
    }
    return FileAndFolder{std::move(*file), std::move(*folder)};
}

std::string BackupErrorText(const BackupError& error) {
    std::string text = error.file.empty()
                           ? error.reason
                           : Quoted(ToNativePath(error.file).value_or(fs::path())) + " " + error.reason;
    if (error.system) {
        text += ": " + SystemErrorText(error.system);
    }
    return text;
}
