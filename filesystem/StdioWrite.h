#pragma once

#include <cstdio>
#include <string_view>
#include <system_error>

// Writes all of text to a C runtime stream and flushes it. Gives the system's reason when not all of
// it reached the stream's file (a full disk, a closed pipe; EIO where the runtime kept none), with
// the stream's error state cleared for the next write; empty when it all went out.
std::error_code WriteWholeToStream(std::FILE* file, std::string_view text);
