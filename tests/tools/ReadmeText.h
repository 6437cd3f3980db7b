#pragma once

// The text of the repository's README.md, taken in when the build is configured (a change to the
// README configures it again).
extern const char* const README_TEXT;
