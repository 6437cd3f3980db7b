#include "tools/patchtool/verbs/VerbTable.h"

// Adding a verb: write NAMEVerb.cpp in this folder defining `extern const Verb NAME_VERB = {...}`
// (ListVerb.cpp is a short one to copy) and name NAME_VERB in the declaration and the table below;
// the build takes every source of this folder. Options, usage errors, --help and
// `patchtool help NAME` then come from the Verb's fields.
extern const Verb BUILD_VERB, DIFF_VERB, LIST_VERB, DESCRIBE_VERB, PLAN_VERB, BACKUP_VERB, RESTORE_VERB,
    VERIFY_VERB, SAMPLE_VERB;

namespace {

const Verb* const VERBS[] = {
    &BUILD_VERB,  &DIFF_VERB,    &LIST_VERB,   &DESCRIBE_VERB, &PLAN_VERB,
    &BACKUP_VERB, &RESTORE_VERB, &VERIFY_VERB, &SAMPLE_VERB,
};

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
