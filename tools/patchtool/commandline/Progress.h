#pragma once

#include "tools/patchtool/commandline/Verb.h"

#include <cstdint>
#include <string>

// One line on standard error that shows how far long work has come, redrawn in place. Drawn only
// when standard error is a terminal; on a file or pipe nothing at all is written. The line is
// cleared when the object goes.
class CProgress {
public:
    CProgress(ToolContext& context, std::string label, std::uint64_t total);
    ~CProgress();
    CProgress(const CProgress&) = delete;
    CProgress& operator=(const CProgress&) = delete;

    // `done` more bytes of the total are through.
    void Advance(std::uint64_t done);

private:
    void Draw();

    ToolContext& context;
    std::string label;
    std::uint64_t total;
    std::uint64_t done = 0;
    int shownPercent = -1;
    std::size_t shownWidth = 0;
};
