#pragma once

#include "tools/patchtool/commandline/Help.h"
#include "tools/patchtool/commandline/Verb.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

// The whole program behind main: picks the verb, parses its options, answers --help and
// --version, and runs it. `arguments` are the command line after the program's name. Gives the
// exit status.
int RunPatchtool(const std::vector<std::wstring>& arguments, ToolContext& context);

// patchtool's own help: what it is, its synopsis, the verbs.
HelpText ToolHelp();

// What `patchtool --help` prints.
std::string ToolUsage();

// Every verb that `patchtool --help` lists, `help` last; the man page and the shell completion
// are made from the same list.
std::vector<const Verb*> ListedVerbs();

// The words of `patchtool --help` that the man page shares.
constexpr std::string_view TOOL_SUMMARY = "makes and inspects patches for the patcher";
constexpr std::string_view TOOL_SYNOPSIS = "VERB [OPTIONS] [ARGUMENTS]";
constexpr std::string_view TOOL_EXIT_STATUS =
    "Exit status: 0 done, or yes; 1 no (check: damaged, plan: would fail,\n"
    "verify: not present); 2 trouble: the work could not be done, or the\n"
    "command line was wrong.\n";
// The options patchtool takes in place of a verb.
constexpr std::string_view TOOL_OPTIONS[] = {"--help", "-h", "--version", "-V"};
