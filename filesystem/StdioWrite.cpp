#include "filesystem/StdioWrite.h"

#include <cerrno>

std::error_code WriteWholeToStream(std::FILE* file, std::string_view text) {
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fflush(file) != 0 || !written || std::ferror(file) != 0) {
        // A failed write leaves errno; a stream closed before the program started gives EBADF.
        const int reason = errno != 0 ? errno : EIO;
        std::clearerr(file);
        return {reason, std::generic_category()};
    }
    return {};
}
