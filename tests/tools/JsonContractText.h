#pragma once

// The text of docs/json.md, the JSON contract, taken in when the build is configured (a change to
// it configures the build again).
extern const char* const JSON_CONTRACT_TEXT;
