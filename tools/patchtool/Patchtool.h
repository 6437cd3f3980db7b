#pragma once

#include "tools/patchtool/commandline/Verb.h"

#include <string>
#include <vector>

// The whole program behind main: picks the verb, parses its options, answers --help and
// --version, and runs it. `arguments` are the command line after the program's name. Gives the
// exit status.
int RunPatchtool(const std::vector<std::wstring>& arguments, ToolContext& context);

// What `patchtool --help` prints.
std::string ToolUsage();
