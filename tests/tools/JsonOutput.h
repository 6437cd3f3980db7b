#pragma once

// The JSON that a verb prints, read back as a document so that a test compares its fields, not its
// text.

#include <nlohmann/json.hpp>

#include <string>

namespace tooltest {

using Json = nlohmann::json;

// The one document that `text` holds; a discarded value when it holds anything else.
inline Json ParsedJson(const std::string& text) {
    return Json::parse(text, nullptr, false);
}

} // namespace tooltest
