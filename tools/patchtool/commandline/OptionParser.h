#pragma once

#include "tools/patchtool/commandline/Verb.h"

#include <string>
#include <vector>

// The one parser of patchtool's command lines. Options may come before, between and after the
// operands: --name VALUE, --name=VALUE, -n VALUE or -nVALUE for an option with a value, --name or
// -n for a flag. "--" ends the options; "-" alone is an operand. Every option may be given once.
// --help and -h are recognised for every verb.
struct ParseResult {
    Invocation invocation;
    bool helpAsked = false;
    std::string error; // a one-line usage error; empty when the command line is sound
};

ParseResult ParseArguments(const Verb& verb, const std::vector<std::wstring>& arguments);

// The verb's usage: synopsis, details and options, as `patchtool VERB --help` prints it.
std::string VerbUsage(const Verb& verb);
