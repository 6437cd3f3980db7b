#include "tools/patchtool/Patchtool.h"

#include "tools/patchtool/commandline/OptionParser.h"
#include "tools/patchtool/commandline/Report.h"
#include "tools/patchtool/text/Utf8.h"
#include "tools/patchtool/verbs/VerbTable.h"

#include <algorithm>

#ifndef PATCHTOOL_VERSION
#error "the build defines PATCHTOOL_VERSION"
#endif

std::string ToolUsage() {
    std::string text = "patchtool " PATCHTOOL_VERSION ": makes and inspects patches for the patcher.\n\n"
                       "Usage: patchtool VERB [OPTIONS] [ARGUMENTS]\n\nVerbs:\n";
    std::size_t width = 4; // "help"
    for (const Verb* verb : AllVerbs()) {
        width = std::max(width, verb->name.size());
    }
    const auto row = [&](std::string_view name, std::string_view summary) {
        text += "  " + std::string(name) + std::string(width - name.size() + 2, ' ') + std::string(summary) +
                "\n";
    };
    for (const Verb* verb : AllVerbs()) {
        row(verb->name, verb->summary);
    }
    row("help", "print the usage of a verb: patchtool help VERB");
    text += "\nEvery verb takes --help. Also: patchtool --help, patchtool --version.\n"
            "Exit status: 0 on success, 1 when the work failed, 2 for a wrong command line.\n";
    return text;
}

int RunPatchtool(const std::vector<std::wstring>& arguments, ToolContext& context) {
    if (arguments.empty()) {
        return UsageError(context, nullptr, "no verb given");
    }
    const std::wstring& first = arguments.front();
    if (first == L"--help" || first == L"-h") {
        context.out.Write(ToolUsage());
        return EXIT_OK;
    }
    if (first == L"--version") {
        context.out.Write("patchtool " PATCHTOOL_VERSION "\n");
        return EXIT_OK;
    }
    if (first == L"help") {
        if (arguments.size() == 1) {
            context.out.Write(ToolUsage());
            return EXIT_OK;
        }
        const Verb* verb = FindVerb(ToUtf8(arguments[1]));
        if (verb == nullptr || arguments.size() > 2) {
            return UsageError(context, nullptr,
                              verb == nullptr ? "no verb '" + ToUtf8(arguments[1]) + "'"
                                              : "help takes one verb");
        }
        context.out.Write(VerbUsage(*verb));
        return EXIT_OK;
    }
    if (!first.empty() && first[0] == L'-') {
        return UsageError(context, nullptr, "unknown option '" + ToUtf8(first) + "'");
    }
    const Verb* verb = FindVerb(ToUtf8(first));
    if (verb == nullptr) {
        return UsageError(context, nullptr, "no verb '" + ToUtf8(first) + "'");
    }

    const ParseResult parsed =
        ParseArguments(*verb, std::vector<std::wstring>(arguments.begin() + 1, arguments.end()));
    if (parsed.helpAsked) {
        context.out.Write(VerbUsage(*verb));
        return EXIT_OK;
    }
    if (!parsed.error.empty()) {
        return UsageError(context, verb, parsed.error);
    }
    return verb->run(parsed.invocation, context);
}
