#pragma once

// Reads the patch container appended to the running executable and applies every record to the
// archive in the current directory. Everything it has to say goes to standard output.
void RunPatches();

// The same for the container at the end of the file `executablePath`; an empty path is a file that
// cannot be opened.
void RunPatchesFrom(const wchar_t* executablePath);
