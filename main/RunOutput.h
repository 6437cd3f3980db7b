#pragma once

// Prints one of the run's messages to standard output: a wide format string, filled like wprintf
// fills it. Every message and every value put into one is ASCII, so the bytes go out narrow,
// exactly as a wide stream would write them, without its cost of a system call per few
// characters; a terminal gets each line in one write (WriteOutputLine). All of the program's
// console output goes through here: a C stream keeps the orientation of its first use.
void PrintRunMessage(const wchar_t* format, ...);
