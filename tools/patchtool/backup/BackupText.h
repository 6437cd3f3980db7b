#pragma once

// A backup as `patchtool list` shows it: when it was made, of which archive, for which patch, what
// it saves and whether it is whole.

#include "tools/patchtool/backup/BackupFormat.h"

#include <string>

class CJsonWriter;

// Lines of text, each with its line break.
std::string DescribeBackupText(const BackupDescription& description);
// The same as members of the JSON object that the caller has begun.
void DescribeBackupJson(const BackupDescription& description, CJsonWriter& json);
