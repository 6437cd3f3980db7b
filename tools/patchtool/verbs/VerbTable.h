#pragma once

#include "tools/patchtool/commandline/Verb.h"

#include <span>
#include <string_view>

// Every verb, in the order `patchtool --help` lists them.
std::span<const Verb* const> AllVerbs();

// The verb called `name`, or null.
const Verb* FindVerb(std::string_view name);
