#include "tools/patchtool/verbs/ArchiveArguments.h"

#include "filesystem/NativePath.h"
#include "filesystem/SystemError.h"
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

} // namespace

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
