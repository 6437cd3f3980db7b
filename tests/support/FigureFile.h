#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

// Adds `value` to the figure `name` of this test run: one line "name value" appended to figures.txt
// beside the test executable, which the test command sums over every build.
void AddFigure(const std::string& name, std::uint64_t value);

} // namespace testsupport
