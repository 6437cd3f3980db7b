#include "tools/patchtool/Patchtool.h"

#include "filesystem/SystemError.h"
#include "tools/patchtool/commandline/OptionParser.h"
#include "tools/patchtool/commandline/Report.h"
#include "tools/patchtool/commandline/Suggestion.h"
#include "tools/patchtool/text/JsonDocument.h"
#include "tools/patchtool/text/JsonWriter.h"
#include "tools/patchtool/text/Utf8.h"
#include "tools/patchtool/text/Visible.h"
#include "tools/patchtool/verbs/ArchiveArguments.h"
#include "tools/patchtool/verbs/VerbTable.h"

#include <algorithm>

#ifndef PATCHTOOL_VERSION
#error "the build defines PATCHTOOL_VERSION"
#endif

namespace {

int RunHelp(const Invocation& invocation, ToolContext& context);

constexpr OperandSpec HELP_OPERANDS[] = {{"VERB", "a verb", OperandKind::VerbName}};

// `help` is a verb like the others, so that `help help`, `help --help` and the man page know it.
const Verb HELP_VERB = {
    "help",
    "print the usage of a verb: patchtool help VERB",
    "[VERB]",
    "Prints the usage of VERB, as 'patchtool VERB --help' does; without VERB, the list of verbs, as\n"
    "'patchtool --help' does.\n",
    {},
    0,
    1,
    RunHelp,
    HELP_OPERANDS,
};

const Verb* FindListedVerb(std::string_view name) {
    return name == HELP_VERB.name ? &HELP_VERB : FindVerb(name);
}

// "no verb 'buld'; did you mean 'build'?"
std::string NoVerb(const std::wstring& name) {
    std::vector<std::string> names;
    for (const Verb* verb : ListedVerbs()) {
        names.emplace_back(verb->name);
    }
    const std::string text = ToUtf8(name);
    return "no verb '" + Visible(text) + "'" + DidYouMean(text, names);
}

// Help and version on standard output: the text, or under --json a document that holds `value`
// as `key` (the text itself when no other value is given).
int PrintText(ToolContext& context, std::string_view key, const std::string& text,
              const std::string* value = nullptr) {
    if (context.json == nullptr) {
        context.out.Write(text);
        return EXIT_OK;
    }
    CJsonWriter json;
    BeginJsonDocument(json);
    json.Field(key, value != nullptr ? *value : text);
    json.EndObject();
    context.out.Write(json.Text());
    return EXIT_OK;
}

int RunHelp(const Invocation& invocation, ToolContext& context) {
    if (invocation.operands.empty()) {
        return PrintText(context, "usage", ToolUsage());
    }
    const Verb* verb = FindListedVerb(ToUtf8(invocation.operands[0]));
    if (verb == nullptr) {
        return UsageError(context, &HELP_VERB, NoVerb(invocation.operands[0]));
    }
    return PrintText(context, "usage", VerbUsage(*verb));
}

// Swallows what --quiet leaves unsaid.
class CNoSink : public CTextSink {
public:
    void Write(std::string_view) override {}
};

} // namespace

std::vector<const Verb*> ListedVerbs() {
    std::vector<const Verb*> verbs(AllVerbs().begin(), AllVerbs().end());
    verbs.push_back(&HELP_VERB);
    return verbs;
}

HelpText ToolHelp() {
    HelpText help;
    AddProse(help, "patchtool " PATCHTOOL_VERSION ": " + std::string(TOOL_SUMMARY) + ".");
    help.push_back({HelpBlock::Kind::Usage, "patchtool", std::string(TOOL_SYNOPSIS), {}});
    HelpBlock verbs{HelpBlock::Kind::Table, "Verbs:", "", {}};
    for (const Verb* verb : ListedVerbs()) {
        verbs.rows.push_back({std::string(verb->name), std::string(verb->summary)});
    }
    help.push_back(verbs);
    AddProse(help,
             "Every verb takes --help, --quiet and --json. Also: patchtool --help, patchtool --version.\n\n" +
                 std::string(TOOL_EXIT_STATUS));
    return help;
}

std::string ToolUsage() {
    return TerminalText(ToolHelp());
}

// Whether the command line asks for JSON: --json among the arguments, before a "--" that ends the
// options. Known before the arguments are parsed, so that a usage error is a JSON document too.
bool AsksForJson(const std::vector<std::wstring>& arguments) {
    for (const std::wstring& argument : arguments) {
        if (argument == L"--") {
            return false;
        }
        if (argument == L"--json") {
            return true;
        }
    }
    return false;
}

namespace {

int RunCommandLine(const std::vector<std::wstring>& arguments, ToolContext& callerContext) {
    CJsonOutput jsonOut(callerContext.out);
    const bool json = AsksForJson(arguments);
    ToolContext context{callerContext.fileSystem,
                        json ? static_cast<CTextSink&>(jsonOut) : callerContext.out,
                        callerContext.err,
                        callerContext.executable,
                        callerContext.errorIsTerminal,
                        callerContext.quiet,
                        json ? &jsonOut : nullptr,
                        callerContext.progressDelay};
    if (arguments.empty()) {
        return UsageError(context, nullptr, "no verb given");
    }
    const std::wstring& first = arguments.front();
    // "/?" is how help is asked for on Windows; "-?" where a shell leaves it alone.
    if (first == L"--help" || first == L"-h" || first == L"-?" || first == L"/?") {
        return PrintText(context, "usage", ToolUsage());
    }
    if (first == L"--version" || first == L"-V") {
        const std::string version = PATCHTOOL_VERSION;
        return PrintText(context, "version", "patchtool " + version + "\n", &version);
    }
    if (!first.empty() && first[0] == L'-') {
        const std::vector<std::string> options(std::begin(TOOL_OPTIONS), std::end(TOOL_OPTIONS));
        const std::string text = ToUtf8(first);
        return UsageError(context, nullptr,
                          "unknown option '" + Visible(text) + "'" + DidYouMean(text, options));
    }
    const Verb* verb = FindListedVerb(ToUtf8(first));
    if (verb == nullptr) {
        return UsageError(context, nullptr, NoVerb(first));
    }

    const ParseResult parsed =
        ParseArguments(*verb, std::vector<std::wstring>(arguments.begin() + 1, arguments.end()));
    if (parsed.helpAsked) {
        return PrintText(context, "usage", VerbUsage(*verb));
    }
    if (!parsed.error.empty()) {
        return UsageError(context, verb, parsed.error);
    }
    // Under --quiet the results go unsaid unless a JSON document was asked for, and standard error
    // receives errors only: no warnings, notes or progress line.
    const bool quiet = parsed.invocation.Has("quiet");
    CNoSink silent;
    ToolContext verbContext{context.fileSystem,
                            quiet && !parsed.invocation.Has("json") ? silent : context.out,
                            context.err,
                            context.executable,
                            context.errorIsTerminal && !quiet,
                            context.quiet || quiet,
                            context.json,
                            context.progressDelay};
    if (const int status = CheckOperandKinds(*verb, parsed.invocation, verbContext); status != EXIT_OK) {
        return status;
    }
    return verb->run(parsed.invocation, verbContext);
}

} // namespace

int RunPatchtool(const std::vector<std::wstring>& arguments, ToolContext& context) {
    const int status = RunCommandLine(arguments, context);
    // Output that did not all arrive is no success, whatever the verb did: a script that reads it
    // would take what is missing for what was said.
    if (const std::error_code failure = context.out.Failure()) {
        context.err.Write("patchtool: cannot write to standard output: " + SystemErrorText(failure) + "\n");
        return EXIT_FAILED;
    }
    return context.err.Failure() ? EXIT_FAILED : status;
}
