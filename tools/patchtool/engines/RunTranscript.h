#pragma once

// The lines a planned run prints, kept until they are printed after the totals they follow. A
// record's two lines ("Processing patch N", then "Done" or "Failed") take five bytes, so the lines
// of a patch of a million records take less than its record table; any other line is kept as it is.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CRunTranscript {
public:
    // Makes room for the lines of `records` records at once, so the room is not doubled as it grows.
    void Reserve(std::size_t records) {
        entries.reserve(records);
        outcomes.reserve(records);
    }

    // Appends one line, with its line break.
    void Add(std::wstring_view line);

    // Hands each line, in UTF-8 with its line break, to `sink` in order.
    template <typename Sink> void ForEach(Sink&& sink) const {
        std::size_t literal = 0;
        for (std::size_t i = 0; i <= entries.size(); ++i) {
            for (; literal < literals.size() && literals[literal].first == i; ++literal) {
                sink(std::string_view(literals[literal].second));
            }
            if (i < entries.size()) {
                sink(std::string_view(ProcessingLine(entries[i])));
                if (outcomes[i] != Outcome::None) {
                    sink(OutcomeLine(outcomes[i]));
                }
            }
        }
    }

private:
    enum class Outcome : std::uint8_t { None, Done, Failed };

    static std::string ProcessingLine(std::uint32_t entry);
    static std::string_view OutcomeLine(Outcome outcome);

    std::vector<std::uint32_t> entries; // of the "Processing patch" lines, in order
    std::vector<Outcome> outcomes;      // the line right after each of them, when it is one of these
    // Every other line, after how many "Processing patch" lines it comes.
    std::vector<std::pair<std::size_t, std::string>> literals;
};
