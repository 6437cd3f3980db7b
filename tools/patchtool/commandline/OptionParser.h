#pragma once

#include "tools/patchtool/commandline/Help.h"
#include "tools/patchtool/commandline/Verb.h"

#include <string>
#include <vector>

// The one parser of patchtool's command lines. Options may come before, between and after the
// operands: --name VALUE, --name=VALUE, -n VALUE or -nVALUE for an option with a value, --name or
// -n for a flag. Short flags group (-qf), and an option with a value may end a group, taking the
// next argument (-fo FILE). "--" ends the options. "-" is refused as an operand and as a value:
// every file patchtool reads or writes is a named one. Every option may be given once. --help
// (-h, -?), --quiet (-q) and --json are recognised for every verb; --quiet and --json are among the
// options given.
struct ParseResult {
    Invocation invocation;
    bool helpAsked = false;
    std::string error; // a one-line usage error; empty when the command line is sound
};

ParseResult ParseArguments(const Verb& verb, const std::vector<std::wstring>& arguments);

// Every option of `verb`: its own, then those every verb takes, as its usage lists them.
std::vector<OptionSpec> VerbOptions(const Verb& verb);

// "; expected PATCH DIR": the verb's operands by name, to follow a usage error about them; empty
// for a verb whose operands vary.
std::string ExpectedOperands(const Verb& verb);

// The verb's help: synopsis, details and options.
HelpText VerbHelp(const Verb& verb);

// The verb's help as `patchtool VERB --help` prints it.
std::string VerbUsage(const Verb& verb);
