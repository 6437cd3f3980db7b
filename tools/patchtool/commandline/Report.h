#pragma once

#include "container/ContainerReader.h"
#include "tools/patchtool/commandline/Verb.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

// How patchtool words its messages: every one starts with "patchtool: ", names the file in quotes
// and gives the system's own reason when there is one.

// A path as the user reads it: UTF-8, in single quotes.
std::string Quoted(const std::filesystem::path& path);

// "the name '<name>' cannot be used on this system": a name that the system's paths cannot hold.
std::string UnusableName(std::wstring_view name);

// "cannot <action> 'path': <the system's reason>", with the reason the platform gave last. Take
// it right after the call that failed; a call that gave no reason gets `fallback` instead.
std::string SystemFailure(const std::string& action, const std::filesystem::path& path,
                          const std::string& fallback = "it stopped short");
// The same for a reason already at hand.
std::string SystemFailure(const std::string& action, const std::filesystem::path& path,
                          const std::error_code& reason);

// The patcher's message for `status`, without its line break: "Can't read patch header".
std::string PatcherMessage(const wchar_t* message);

// Why the patcher refuses a patch whose container read as `status`, to follow the patch's quoted
// name: "carries no patch data (the patcher would say ...)" or "is refused by the patcher: ...".
std::string PatchRefusal(ContainerStatus status);

// Prints "patchtool: <message>" on standard error and gives EXIT_FAILED.
int Fail(ToolContext& context, const std::string& message);
// Prints "patchtool: warning: <message>" on standard error, unless --quiet.
void Warn(ToolContext& context, const std::string& message);
// Where a note that is not an error goes: standard error, or nowhere under --quiet.
CTextSink& Notices(ToolContext& context);
// Prints the usage error and a hint at the help of `verb` (or of patchtool when null), and gives
// EXIT_USAGE.
int UsageError(ToolContext& context, const Verb* verb, const std::string& message);
// A usage error about the operands of `verb`: "patchtool VERB: <message>", then the verb's
// synopsis and the hint at its help. Gives EXIT_USAGE.
int OperandUsageError(ToolContext& context, const Verb& verb, const std::string& message);
