#pragma once

// Reads the patch container appended to the running executable and applies every record to the
// archive in the current directory. Everything it has to say goes to standard output.
void RunPatches();
