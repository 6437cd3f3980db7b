#pragma once

#include "tools/patchtool/commandline/Help.h"

#include <string>
#include <vector>

// The parts of patchtool's reference that belong to no one verb: how every verb behaves, the
// entry numbers, a worked example, signing. The man page and the Markdown reference carry them
// beside the help of the tool and of each verb.

enum class ReferencePlace { BeforeVerbs, AfterVerbs };

struct ReferenceSection {
    std::string title; // "Entry numbers"
    HelpText help;
};

std::vector<ReferenceSection> ReferenceSections(ReferencePlace place);
