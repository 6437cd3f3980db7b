#pragma once

#include <string>

// patchtool's man page and its bash completion, made from the verb table: the man page holds the
// very text of `patchtool --help` and of each verb's --help, and the completion offers each verb's
// options and, for its operands, files or folders by their kind. The build writes both, so
// neither can drift from the tool.

// patchtool(1) in the man macros.
std::string ManPage();

// A bash script that defines the completion of `patchtool` (`source` it, or install it where
// bash-completion looks).
std::string BashCompletion();
