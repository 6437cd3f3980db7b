#pragma once

// A verb as a parameter of a test shows as its name, not as the address of its table entry.

#include "tools/patchtool/commandline/Verb.h"

#include <ostream>

inline void PrintTo(const Verb* verb, std::ostream* out) {
    *out << verb->name;
}
