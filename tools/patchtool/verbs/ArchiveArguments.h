#pragma once

// The operands that plan, backup, restore and verify share (a patch or backup file, an archive
// folder) and how their failures read.

#include "tools/patchtool/backup/BackupFile.h"
#include "tools/patchtool/commandline/Verb.h"

#include <filesystem>
#include <optional>
#include <string>

// The two operands of plan, backup, restore and verify: a regular file that can be read (the patch
// or the backup) and an archive folder. None when either is not what it should be; the message is
// then printed and `status` set.
struct FileAndFolder {
    std::filesystem::path file;
    std::filesystem::path folder;
};
std::optional<FileAndFolder> FileAndFolderOperands(const Invocation& invocation, ToolContext& context,
                                                   int& status);

// Judges each operand against the kind the verb names for it (Verb::operandSpecs), from the file
// system and a few bytes of a file, before the verb does any work: a folder where a file is
// expected, a file where a folder is, a backup where a patch is and a patch where a backup is
// are usage errors that name the expected order. Gives EXIT_OK, or EXIT_USAGE with the message
// printed. An operand that names nothing is left to the verb, which gives the system's reason.
int CheckOperandKinds(const Verb& verb, const Invocation& invocation, ToolContext& context);

// "'file' <reason>: <the system's words>", or the reason alone when no file is at fault.
std::string BackupErrorText(const BackupError& error);
