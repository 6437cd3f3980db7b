#pragma once

#include "container/ContainerReader.h"
#include "tools/patchtool/commandline/ToolResult.h"
#include "tools/patchtool/commandline/Verb.h"

#include <string>
#include <string_view>
#include <system_error>

// How patchtool words its messages. A usage error of a verb starts "patchtool VERB: " and shows
// the verb's synopsis; every other message starts "patchtool: ". A message names the file in
// quotes and gives the system's own reason when there is one. Under --json a failure is also one
// JSON document on standard output, unless the verb's own document has begun.

// Standard output under --json: remembers whether anything was written, so that a failure after
// the verb's document adds no second one.
class CJsonOutput : public CTextSink {
public:
    explicit CJsonOutput(CTextSink& setOut) : out(setOut) {}
    void Write(std::string_view text) override {
        written = written || !text.empty();
        out.Write(text);
    }
    bool Written() const { return written; }

private:
    CTextSink& out;
    bool written = false;
};

// A name of the file layer as the user reads it: UTF-8 in single quotes, its control characters
// made visible.
std::string QuotedName(std::wstring_view name);

// "the name '<name>' cannot be used on this system": a name that the system's paths cannot hold.
std::string UnusableName(std::wstring_view name);

// The patcher's message for `status`, without its line break: "Can't read patch header".
std::string PatcherMessage(const wchar_t* message);

// Why the patcher refuses a patch whose container read as `status`, to follow the patch's quoted
// name: "carries no patch data (the patcher would say ...)" or "is refused by the patcher: ...".
std::string PatchRefusal(ContainerStatus status);

// Prints "patchtool: <message>" on standard error and gives EXIT_FAILED.
int Fail(ToolContext& context, const std::string& message);
// The same for `error`, whose file and system reason the JSON document gives apart.
int Fail(ToolContext& context, const ToolError& error);
// The same with a message of its own, whose file and reason are those of `cause`.
int Fail(ToolContext& context, const std::string& message, const ToolError& cause);
// Prints "patchtool: <message>" on standard error and gives EXIT_NO: the verb's question is
// answered no (check: damaged). The verb's own document, under --json, carries the answer.
int AnswerNo(ToolContext& context, const std::string& message);
// Prints "patchtool: warning: <message>" on standard error, unless --quiet.
void Warn(ToolContext& context, const std::string& message);
// Where a note that is not an error goes: standard error, or nowhere under --quiet.
CTextSink& Notices(ToolContext& context);
// Prints the usage error, "patchtool VERB: <message>" with the verb's synopsis and a hint at its
// help, or "patchtool: <message>" and a hint at patchtool's help when `verb` is null. Gives
// EXIT_USAGE.
int UsageError(ToolContext& context, const Verb* verb, const std::string& message);
