/*
 * Splits one verb's arguments into options by name and operands in order, and builds the verb's
 * help from the same option tables. ParseArguments walks the arguments once, finds each option
 * through FindLong or FindShort, and passes it with its value to one closure that records it. A
 * fault ends the walk at once, and its message comes back in the result. Operands are checked
 * after the walk, when it is known whether help was asked for. VerbOptions joins the verb's own
 * options with the common ones, both for the help table and for the suggestions after an unknown
 * long name.
 */
#include "tools/patchtool/commandline/OptionParser.h"

#include "tools/patchtool/commandline/Suggestion.h"
#include "tools/patchtool/text/Utf8.h"
#include "tools/patchtool/text/Visible.h"

#include <algorithm>

namespace {

// ParseArguments knows this option by its address, so the lookups must hand out a pointer to this
// object and not to a copy.
constexpr OptionSpec HELP_OPTION = {"help", 'h', "", "print this help and exit"};
constexpr OptionSpec QUIET_OPTION = {"quiet", 'q', "",
                                     "print nothing but errors (a JSON document asked for still comes)"};
constexpr OptionSpec JSON_OPTION = {"json", 0, "", "print one JSON document on standard output"};
// The options every verb takes besides its own.
constexpr const OptionSpec* COMMON_OPTIONS[] = {&JSON_OPTION, &QUIET_OPTION, &HELP_OPTION};

// What a "-" in place of a file name gets: patches and backups are read at offsets from their
// end, and outputs are written beside their final name and then renamed into place, so neither
// can be a stream.
std::string NoStreams(const std::string& where) {
    return "'-' " + where +
           " would be standard input or output, but patchtool reads and writes named files only "
           "(patches and backups are read at offsets); name a file, such as ./-";
}

// The common options are searched first, so a verb's own option of the same name would never be
// reached. The result points into the table it was found in and is null for an unknown name.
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
        // A shortName of 0 marks an option that has a long name only.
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

// The error has to be looked at first: a failed result still holds the options and operands read
// before the fault, and helpAsked may be set beside the error, as after "-h --unknown".
ParseResult ParseArguments(const Verb& verb, const std::vector<std::wstring>& arguments) {
    ParseResult result;
    const auto fail = [&](const std::string& message) {
        result.error = message;
        return result;
    };
    // Takes the option with its value; an error message, or empty.
    const auto take = [&](const OptionSpec& option, const std::wstring& value) -> std::string {
        // A flag arrives here with an empty value, so the test for "-" concerns options with a
        // value only.
        if (!option.valueName.empty() && value == L"-") {
            return NoStreams("as the value of " + Spelling(option));
        }
        // Help is not stored among the options, so giving it twice is no error.
        if (&option == &HELP_OPTION) {
            result.helpAsked = true;
            return "";
        }
        // emplace leaves an existing entry alone and reports that it did. The key is the long
        // name, so "-q --quiet" counts as a repeat too.
        if (!result.invocation.options.emplace(std::string(option.name), value).second) {
            return "option " + Spelling(option) + " is given more than once";
        }
        return "";
    };

    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::wstring& argument = arguments[i];
        // The size test makes operands of an empty argument and of a lone "-", which is refused
        // after the walk. Once "--" has been seen, everything is an operand, a second "--"
        // included.
        if (optionsEnded || argument.size() < 2 || argument[0] != L'-') {
            result.invocation.operands.push_back(argument);
            continue;
        }
        if (argument == L"--") {
            optionsEnded = true;
            continue;
        }
        const std::string text = Visible(ToUtf8(argument));

        if (argument[1] == L'-') {
            // The first "=" parts name from value: in "--output=a=b" it is at index 8, so the name
            // is the 6 characters from index 2 and the value is "a=b".
            const std::size_t equals = argument.find(L'=');
            const std::string name = Visible(
                ToUtf8(argument.substr(2, equals == std::wstring::npos ? std::wstring::npos : equals - 2)));
            const OptionSpec* option = FindLong(verb, name);
            if (option == nullptr) {
                // The candidates carry their dashes as the typed word does. The dashes count
                // towards the word's length, so "--jsn", with 5 characters, may be two edits away
                // from a suggestion.
                std::vector<std::string> known;
                for (const OptionSpec& candidate : VerbOptions(verb)) {
                    known.push_back("--" + std::string(candidate.name));
                }
                return fail("unknown option '--" + name + "'" + DidYouMean("--" + name, known));
            }
            std::wstring value;
            if (equals != std::wstring::npos) {
                if (option->valueName.empty()) {
                    return fail("option " + Spelling(*option) + " takes no value");
                }
                // "--name=" gives an empty value; the next argument is not taken in its place.
                value = argument.substr(equals + 1);
            } else if (!option->valueName.empty()) {
                if (i + 1 == arguments.size()) {
                    return fail("option " + Spelling(*option) + " needs a value (" +
                                std::string(option->valueName) + ")");
                }
                // The next argument is the value even if it starts with a dash. Stepping i here
                // keeps the loop from reading it again as an option or operand.
                value = arguments[++i];
            }
            if (const std::string error = take(*option, value); !error.empty()) {
                return fail(error);
            }
            continue;
        }

        // A group of short options, as getopt reads it: flags, then at most one option with a value,
        // which takes the rest of the group (-oFILE) or, ending the group, the next argument (-fo FILE).
        for (std::size_t at = 1; at < argument.size(); ++at) {
            const wchar_t letter = argument[at];
            const std::string spelt = "-" + Visible(ToUtf8(std::wstring(1, letter)));
            // "-?" stands in no option table, so it is caught before the lookup; the rest of the
            // group is still read.
            if (letter == L'?') {
                result.helpAsked = true;
                continue;
            }
            // Letters beyond ASCII are turned away before the cast, which could make another
            // letter of them: 0x168 cut to its low byte is 0x68, 'h'.
            const OptionSpec* option = letter < 0x80 ? FindShort(verb, static_cast<char>(letter)) : nullptr;
            if (option == nullptr) {
                return fail("unknown option '" + spelt + "'" +
                            (argument.size() > 2 ? " (in '" + text + "')" : std::string()));
            }
            std::wstring value;
            if (!option->valueName.empty()) {
                if (at + 1 < argument.size()) {
                    // A value may be run in only when its option opens the group. "-oFILE" meets
                    // 'o' at index 1 and takes "FILE"; "-fout" meets it at index 2 and is refused,
                    // the message proposing "-fo ut".
                    if (at > 1) {
                        // -fout: flags, then a value run into its option; getopt would read "ut".
                        return fail("option '" + spelt + "' takes a value (" +
                                    std::string(option->valueName) +
                                    "), so in a group of options it comes last, its value as the next "
                                    "argument: '" +
                                    Visible(ToUtf8(argument.substr(0, at + 1))) + " " +
                                    Visible(ToUtf8(argument.substr(at + 1))) + "', not '" + text + "'");
                    }
                    value = argument.substr(at + 1);
                } else if (i + 1 == arguments.size()) {
                    return fail("option '" + spelt + "' needs a value (" + std::string(option->valueName) +
                                ")");
                } else {
                    value = arguments[++i];
                }
                // The value has used up the group, so its characters must not be read as flags;
                // this ends the loop after the option is recorded below.
                at = argument.size();
            }
            if (const std::string error = take(*option, value); !error.empty()) {
                return fail(error);
            }
        }
    }

    // A request for help outranks the operand checks, so a verb that needs operands can be asked
    // for help without them.
    if (result.helpAsked) {
        return result;
    }
    // This covers a "-" that came after "--" as well; "./-" passes, being a different string.
    for (const std::wstring& operand : result.invocation.operands) {
        if (operand == L"-") {
            return fail(NoStreams("as an argument"));
        }
    }
    const std::size_t count = result.invocation.operands.size();
    if (count < verb.minOperands) {
        return fail("missing arguments" + ExpectedOperands(verb));
    }
    if (count > verb.maxOperands) {
        // With maxOperands 2, index 2 is the third operand, the first one too many.
        return fail("unexpected argument '" + Visible(ToUtf8(result.invocation.operands[verb.maxOperands])) +
                    "'" + ExpectedOperands(verb));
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

HelpText VerbHelp(const Verb& verb) {
    HelpText help = {
        {HelpBlock::Kind::Usage, "patchtool " + std::string(verb.name), std::string(verb.synopsis), {}}};
    AddProse(help, verb.details);
    HelpBlock options{HelpBlock::Kind::Table, "Options:", "", {}};
    for (const OptionSpec& option : VerbOptions(verb)) {
        // Four spaces are as wide as "-q, ", so the long names line up whether or not there is a
        // short one.
        std::string term = option.shortName != 0 ? std::string("-") + option.shortName + ", " : "    ";
        term += "--" + std::string(option.name);
        if (!option.valueName.empty()) {
            term += " " + std::string(option.valueName);
        }
        options.rows.push_back({term, std::string(option.help)});
    }
    help.push_back(options);
    return help;
}

std::string VerbUsage(const Verb& verb) {
    return TerminalText(VerbHelp(verb));
}
