#include "Process.h"

#include "filesystem/ExecutablePath.h"

namespace testsupport {

// The same query the patcher makes of its own path.
std::filesystem::path OwnExecutableDirectory() {
    return std::filesystem::path(GetExecutablePath()).parent_path();
}

} // namespace testsupport
