#include "FigureFile.h"

#include "Process.h"

#include <fstream>

namespace testsupport {

void AddFigure(const std::string& name, std::uint64_t value) {
    // One short line per call, appended, so test processes running side by side do not mix lines.
    std::ofstream out(OwnExecutableDirectory() / "figures.txt", std::ios::app);
    out << (name + " " + std::to_string(value) + "\n") << std::flush;
}

} // namespace testsupport
