#include "filesystem/ExecutablePath.h"

#include "PathEncoding.h"

#include <unistd.h>

std::wstring GetExecutablePath() {
    // The link's length is not known in advance: grow until the whole target fits.
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            return {};
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            return DecodePath(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}
