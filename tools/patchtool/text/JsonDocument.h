#pragma once

#include "tools/patchtool/text/JsonWriter.h"

#include <cstdint>

// The version of the JSON contract: every document patchtool prints carries it as "schema". It
// changes only when a field is renamed, removed or changes its type; new fields keep it.
constexpr std::uint64_t JSON_SCHEMA = 1;

// Begins the document's object with its "schema" field.
inline void BeginJsonDocument(CJsonWriter& json) {
    json.BeginObject();
    json.Field("schema", JSON_SCHEMA);
}
