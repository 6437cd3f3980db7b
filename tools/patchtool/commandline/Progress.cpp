/*
 * Counts the bytes done and keeps a percentage line on standard error up to date. Advance adds to
 * the count and calls Draw when the line may be shown; Draw decides whether there is anything new
 * to write, and the destructor blanks what was written.
 */
#include "tools/patchtool/commandline/Progress.h"

#include "tools/patchtool/text/TextFormat.h"

#include <algorithm>
#include <utility>

CProgress::CProgress(ToolContext& toolContext, std::string progressLabel, std::uint64_t totalBytes)
    : context(toolContext), label(std::move(progressLabel)), total(totalBytes) {}

CProgress::~CProgress() {
    // The width stays 0 until a line is drawn, so nothing is written for work that showed none.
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
    if (total == 0) {
        return;
    }
    const int percent = static_cast<int>(done * 100 / total);
    if (percent == seenPercent) {
        return; // redrawn once per percent, however small the pieces
    }
    // Noted before the delay is checked, so a percent passed over during the delay is not drawn
    // later; the line first appears at a later change.
    seenPercent = percent;
    if (!shown && std::chrono::steady_clock::now() - start < context.progressDelay) {
        return;
    }
    shown = true;
    // The unit that the whole fits: MiB from a mebibyte on, KiB from a kibibyte, else bytes.
    const auto [shift, unit] = total >= (std::uint64_t{1} << 20)   ? std::pair{20, " MiB"}
                               : total >= (std::uint64_t{1} << 10) ? std::pair{10, " KiB"}
                                                                   : std::pair{0, " bytes"};
    std::string text = label + ": " + Padded(std::to_string(percent), 3, Align::Right) + "% (" +
                       GroupedNumber(done >> shift) + " of " + GroupedNumber(total >> shift) + unit + ")";
    const std::size_t width = text.size();
    // Spaces cover what a longer earlier line would leave behind.
    if (width < shownWidth) {
        text += std::string(shownWidth - width, ' ');
    }
    shownWidth = std::max(shownWidth, width);
    context.err.Write("\r" + text);
}
