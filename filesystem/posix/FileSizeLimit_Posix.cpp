#include "filesystem/FileSizeLimit.h"

#include <csignal>

// Ignored, SIGXFSZ leaves the write to fail with EFBIG, which the layer reports as a short count.
void FailWritesBeyondFileSizeLimit() {
    std::signal(SIGXFSZ, SIG_IGN);
}
