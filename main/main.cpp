#include "PatchRun.h"

#include <cstdio>
#include <cwchar>

int main() {
    RunPatches();
    std::wprintf(L"Press Any Key...");
    // The prompt has no line break, so it is only on the screen once flushed.
    std::fflush(stdout);
    std::getchar();
    return 0;
}
