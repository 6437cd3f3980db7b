#pragma once

// The operands that plan, backup, restore and verify share (a patch or backup file, an archive
// folder) and how their failures read.

#include "BackupFile.h"
#include "Verb.h"

#include <filesystem>
#include <optional>
#include <string>

// The file named by `operand`, when it is a regular file that can be read; else the message is
// printed and `status` set.
std::optional<std::filesystem::path> ReadableFileOperand(const std::wstring& operand, ToolContext& context,
                                                         int& status);

// The folder named by `operand`, when it is one; else the message is printed and `status` set.
std::optional<std::filesystem::path> FolderOperand(const std::wstring& operand, ToolContext& context,
                                                   int& status);

// "'file' <reason>: <the system's words>", or the reason alone when no file is at fault.
std::string BackupErrorText(const BackupError& error);
