#pragma once

#include <string>

// patchtool's man page, its Markdown reference and its bash completion, made from the verb table:
// the page and the reference hold the words of `patchtool --help` and of each verb's --help, with
// the parts of the reference that belong to no one verb, and the completion offers each verb's
// options and, for its operands, files or folders by their kind. The build writes them, so none
// can drift from the tool.

// patchtool(1) in the man macros.
std::string ManPage();

// The same in Markdown: docs/patchtool.md.
std::string Reference();

// A bash script that defines the completion of `patchtool` (`source` it, or install it where
// bash-completion looks).
std::string BashCompletion();
