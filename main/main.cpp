#include "PatchRun.h"
#include "RunOutput.h"
#include "filesystem/FileSizeLimit.h"

#include <cstdio>

int main() {
    // A payload that does not fit under a file-size limit fails its record; the run goes on.
    FailWritesBeyondFileSizeLimit();
    RunPatches();
    PrintRunMessage(L"Press Any Key...");
    // The prompt has no line break, so it is only on the screen once flushed.
    std::fflush(stdout);
    std::getchar();
    return 0;
}
