// The patcher's marker, in a section of its own (see container/PatcherMarker.h). Nothing reads it at
// run time; `used` keeps it in the executable all the same.

#include "container/PatcherMarker.h"

#include <string_view>

namespace {

static_assert(std::string_view(".patcher") == PATCHER_MARKER_SECTION, "the section named below");

[[gnu::used, gnu::section(".patcher")]] const PatcherMarkerBytes marker = PATCHER_MARKER;

} // namespace
