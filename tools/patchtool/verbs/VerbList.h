#pragma once

#include "tools/patchtool/commandline/Verb.h"

// Every verb, in the order `patchtool --help` lists them: the `extern const Verb NAME_VERB` that
// its NAMEVerb.cpp in this folder defines. The verb table and the tests both read this list.
//
// Adding a verb: write NAMEVerb.cpp here defining `extern const Verb NAME_VERB = {...}`
// (ListVerb.cpp is a short one to copy) and add its line below; the build takes every source of
// this folder. Options, usage errors, --help and `patchtool help NAME` then come from the Verb's
// fields.
#define PATCHTOOL_VERBS(VERB)                                                                                \
    VERB(BUILD_VERB)                                                                                         \
    VERB(DIFF_VERB)                                                                                          \
    VERB(LIST_VERB)                                                                                          \
    VERB(CHECK_VERB)                                                                                         \
    VERB(DESCRIBE_VERB)                                                                                      \
    VERB(PLAN_VERB)                                                                                          \
    VERB(BACKUP_VERB)                                                                                        \
    VERB(RESTORE_VERB)                                                                                       \
    VERB(VERIFY_VERB)                                                                                        \
    VERB(SAMPLE_VERB)

#define PATCHTOOL_DECLARE_VERB(verb) extern const Verb verb;
PATCHTOOL_VERBS(PATCHTOOL_DECLARE_VERB)
#undef PATCHTOOL_DECLARE_VERB
