/*
 * Expands the verb list into a constant array of addresses, handed out whole as a span or searched
 * in list order for an exact name.
 */
#include "tools/patchtool/verbs/VerbTable.h"

#include "tools/patchtool/verbs/VerbList.h"

namespace {

#define PATCHTOOL_VERB_ADDRESS(verb) &verb,
const Verb* const VERBS[] = {PATCHTOOL_VERBS(PATCHTOOL_VERB_ADDRESS)};
#undef PATCHTOOL_VERB_ADDRESS

} // namespace

std::span<const Verb* const> AllVerbs() {
    return VERBS;
}

const Verb* FindVerb(std::string_view name) {
    for (const Verb* verb : VERBS) {
        if (verb->name == name) {
            return verb;
        }
    }
    return nullptr;
}
