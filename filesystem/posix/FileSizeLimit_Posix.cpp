#include "filesystem/FileSizeLimit.h"

#include <csignal>

// Ignored, SIGXFSZ leaves the write to fail with EFBIG, which the layer reports as the write's reason.
void FailWritesBeyondFileSizeLimit() {
    std::signal(SIGXFSZ, SIG_IGN);
}
