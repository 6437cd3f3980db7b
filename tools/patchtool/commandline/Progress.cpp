#include "tools/patchtool/commandline/Progress.h"

#include <algorithm>
#include <cstdio>

CProgress::CProgress(ToolContext& toolContext, std::string progressLabel, std::uint64_t totalBytes)
    : context(toolContext), label(std::move(progressLabel)), total(totalBytes) {}

CProgress::~CProgress() {
    if (shownWidth > 0) {
        context.err.Write("\r" + std::string(shownWidth, ' ') + "\r");
    }
}

void CProgress::Advance(std::uint64_t bytes) {
    done += bytes;
    if (context.errorIsTerminal && !context.quiet) {
        Draw();
    }
}

void CProgress::Draw() {
    const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
    if (percent == shownPercent) {
        return; // redrawn once per percent, however small the pieces
    }
    shownPercent = percent;
    char line[160];
    std::snprintf(line, sizeof(line), "%s: %3d%% (%llu of %llu MiB)", label.c_str(), percent,
                  static_cast<unsigned long long>(done >> 20), static_cast<unsigned long long>(total >> 20));
    std::string text = line;
    const std::size_t width = text.size();
    if (width < shownWidth) {
        text += std::string(shownWidth - width, ' ');
    }
    shownWidth = std::max(shownWidth, width);
    context.err.Write("\r" + text);
}
