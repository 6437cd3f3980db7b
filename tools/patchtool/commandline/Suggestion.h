#pragma once

#include <span>
#include <string>
#include <string_view>

// The distance between two words in single edits: a character inserted, deleted, replaced, or two
// neighbours swapped ("plna" is one edit from "plan").
std::size_t EditDistance(std::string_view a, std::string_view b);

// "; did you mean 'build'?" when `word` is a slip of the fingers away from one of `candidates`
// (one edit for a short word, two for a longer one, letters compared whatever their case: "LIST"
// is taken for "list"), naming every candidate that is closest; empty when none is that close.
std::string DidYouMean(std::string_view word, std::span<const std::string> candidates);
