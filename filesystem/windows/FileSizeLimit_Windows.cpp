#include "filesystem/FileSizeLimit.h"

// Windows ends no process over a write that does not fit: the write itself fails.
void FailWritesBeyondFileSizeLimit() {}
