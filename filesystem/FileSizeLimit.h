#pragma once

// Makes a write past the process's file-size limit fall short like any other failed write, so the
// program sees it and reports it; by default POSIX ends the process instead. Called once at start.
void FailWritesBeyondFileSizeLimit();
