#pragma once

#include "tools/patchtool/commandline/Verb.h"

#include <chrono>
#include <cstdint>
#include <string>

// One line on standard error that shows how far long work has come, redrawn in place
// ("describe:  42% (1,014 of 2,400 MiB)"). Drawn only when standard error is a terminal, once the
// work has gone on for the context's progressDelay, and never for work with nothing to count; on
// a file or pipe nothing at all is written. The line is cleared when the object goes.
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
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    int seenPercent = -1; // the clock is asked once per percent, however small the pieces
    bool shown = false;
    std::size_t shownWidth = 0;
};
