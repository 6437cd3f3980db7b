#pragma once

// The operands that plan, backup, restore and verify share: a patch or backup file, an archive folder.

#include "tools/patchtool/commandline/ToolResult.h"
#include "tools/patchtool/commandline/Verb.h"
#include "tools/patchtool/outputs/InputFile.h"

#include <string>

// The two operands of plan, backup, restore and verify: a regular file that can be read (the patch
// or the backup) and an archive folder, or why either is not what it should be.
struct FileAndFolder {
    std::wstring file;
    std::wstring folder;
};
Expected<FileAndFolder> FileAndFolderOperands(const Invocation& invocation, CFileSystem& fileSystem);

// The one operand of list and check: the file it names, opened for reading, or why it cannot be.
Expected<InputFile> OpenFileOperand(const std::wstring& operand, CFileSystem& fileSystem);

// Judges each operand against the kind the verb names for it (Verb::operandSpecs), from the file
// system and a few bytes of a file, before the verb does any work: a folder where a file is
// expected, a file where a folder is, a backup where a patch is and a patch where a backup is
// are usage errors that name the expected order. Gives EXIT_OK, or EXIT_USAGE with the message
// printed. An operand that names nothing is left to the verb, which gives the system's reason.
int CheckOperandKinds(const Verb& verb, const Invocation& invocation, ToolContext& context);
