#include "tools/patchtool/commandline/OptionParser.h"

#include "tools/patchtool/commandline/Suggestion.h"
#include "tools/patchtool/text/Utf8.h"

#include <algorithm>

namespace {

constexpr OptionSpec HELP_OPTION = {"help", 'h', "", "print this help and exit"};
constexpr OptionSpec QUIET_OPTION = {"quiet", 'q', "",
                                     "print nothing but errors (a JSON document asked for still comes)"};
// The options every verb takes besides its own.
constexpr const OptionSpec* COMMON_OPTIONS[] = {&QUIET_OPTION, &HELP_OPTION};

const OptionSpec* FindLong(const Verb& verb, std::string_view name) {
    for (const OptionSpec* common : COMMON_OPTIONS) {
        if (name == common->name) {
            return common;
        }
    }
    const auto found = std::find_if(verb.options.begin(), verb.options.end(),
                                    [&](const OptionSpec& o) { return o.name == name; });
    return found == verb.options.end() ? nullptr : &*found;
}

const OptionSpec* FindShort(const Verb& verb, char name) {
    for (const OptionSpec* common : COMMON_OPTIONS) {
        if (name == common->shortName) {
            return common;
        }
    }
    const auto found = std::find_if(verb.options.begin(), verb.options.end(), [&](const OptionSpec& o) {
        return o.shortName != 0 && o.shortName == name;
    });
    return found == verb.options.end() ? nullptr : &*found;
}

std::string Spelling(const OptionSpec& option) {
    return "--" + std::string(option.name);
}

} // namespace

std::vector<OptionSpec> VerbOptions(const Verb& verb) {
    std::vector<OptionSpec> options(verb.options.begin(), verb.options.end());
    for (const OptionSpec* common : COMMON_OPTIONS) {
        options.push_back(*common);
    }
    return options;
}

ParseResult ParseArguments(const Verb& verb, const std::vector<std::wstring>& arguments) {
    ParseResult result;
    const std::string verbName(verb.name);
    const auto fail = [&](const std::string& message) {
        result.error = message;
        return result;
    };

    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::wstring& argument = arguments[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != L'-') {
            result.invocation.operands.push_back(argument);
            continue;
        }
        if (argument == L"--") {
            optionsEnded = true;
            continue;
        }

        const OptionSpec* option = nullptr;
        std::wstring value;
        bool hasValue = false;
        const std::string text = ToUtf8(argument);
        if (argument[1] == L'-') {
            const std::size_t equals = argument.find(L'=');
            const std::string name =
                ToUtf8(argument.substr(2, equals == std::wstring::npos ? std::wstring::npos : equals - 2));
            option = FindLong(verb, name);
            if (option == nullptr) {
                std::vector<std::string> known;
                for (const OptionSpec& candidate : VerbOptions(verb)) {
                    known.push_back("--" + std::string(candidate.name));
                }
                return fail("unknown option '--" + name + "'" + DidYouMean("--" + name, known));
            }
            if (equals != std::wstring::npos) {
                value = argument.substr(equals + 1);
                hasValue = true;
            }
        } else {
            option = argument[1] < 0x80 ? FindShort(verb, static_cast<char>(argument[1])) : nullptr;
            if (option == nullptr) {
                return fail("unknown option '" + ToUtf8(argument.substr(0, 2)) + "'");
            }
            if (argument.size() > 2) {
                if (option->valueName.empty()) {
                    return fail("option '" + ToUtf8(argument.substr(0, 2)) + "' takes no value (in '" + text +
                                "')");
                }
                value = argument.substr(2);
                hasValue = true;
            }
        }

        if (option->valueName.empty() && hasValue) {
            return fail("option " + Spelling(*option) + " takes no value");
        }
        if (!option->valueName.empty() && !hasValue) {
            if (i + 1 == arguments.size()) {
                return fail("option " + Spelling(*option) + " needs a value (" +
                            std::string(option->valueName) + ")");
            }
            value = arguments[++i];
        }
        if (option == &HELP_OPTION) {
            result.helpAsked = true;
            continue;
        }
        if (!result.invocation.options.emplace(std::string(option->name), value).second) {
            return fail("option " + Spelling(*option) + " is given more than once");
        }
    }

    if (result.helpAsked) {
        return result;
    }
    const std::size_t count = result.invocation.operands.size();
    if (count < verb.minOperands) {
        return fail("missing arguments" + ExpectedOperands(verb));
    }
    if (count > verb.maxOperands) {
        return fail("unexpected argument '" + ToUtf8(result.invocation.operands[verb.maxOperands]) + "'" +
                    ExpectedOperands(verb));
    }
    return result;
}

std::string ExpectedOperands(const Verb& verb) {
    if (verb.operandSpecs.empty()) {
        return "";
    }
    std::string text = "; expected";
    for (const OperandSpec& operand : verb.operandSpecs) {
        text += " " + std::string(operand.name);
    }
    return text;
}

std::string VerbUsage(const Verb& verb) {
    std::string text =
        "Usage: patchtool " + std::string(verb.name) + " " + std::string(verb.synopsis) + "\n\n";
    text += verb.details;
    text += "\nOptions:\n";
    std::vector<std::pair<std::string, std::string_view>> rows;
    const auto add = [&](const OptionSpec& option) {
        std::string left = option.shortName != 0 ? std::string("-") + option.shortName + ", " : "    ";
        left += "--" + std::string(option.name);
        if (!option.valueName.empty()) {
            left += " " + std::string(option.valueName);
        }
        rows.emplace_back(left, option.help);
    };
    for (const OptionSpec& option : VerbOptions(verb)) {
        add(option);
    }
    std::size_t width = 0;
    for (const auto& row : rows) {
        width = std::max(width, row.first.size());
    }
    for (const auto& [left, help] : rows) {
        text += "  " + left + std::string(width - left.size() + 2, ' ') + std::string(help) + "\n";
    }
    return text;
}
