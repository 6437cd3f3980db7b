/*
 * Packs a run's lines into entry numbers and outcome marks, and rebuilds the same text in UTF-8
 * when ForEach replays them. Whatever does not fit that form is stored as text with its place
 * among the entries, so the parser must accept only what ProcessingLine prints back identically.
 */
#include "tools/patchtool/engines/RunTranscript.h"

#include "main/RunMessages.h"
#include "tools/patchtool/text/Utf8.h"

#include <cwchar>

namespace {

constexpr std::wstring_view PROCESSING_PREFIX = L"Processing patch ";

// The entry number of a line exactly as RUN_PROCESSING prints it: decimal, no leading zero, 32 bits.
bool ParseProcessing(std::wstring_view line, std::uint32_t& entry) {
    if (!line.starts_with(PROCESSING_PREFIX) || !line.ends_with(L'\n')) {
        return false;
    }
    const std::wstring_view digits =
        line.substr(PROCESSING_PREFIX.size(), line.size() - PROCESSING_PREFIX.size() - 1);
    // "007" would come back as "7", so it stays text; ten digits at most also keep the 64-bit sum
    // from overflowing.
    if (digits.empty() || digits.size() > 10 || (digits.size() > 1 && digits.front() == L'0')) {
        return false;
    }
    std::uint64_t value = 0;
    for (const wchar_t digit : digits) {
        if (digit < L'0' || digit > L'9') {
            return false;
        }
        value = value * 10 + static_cast<std::uint64_t>(digit - L'0');
    }
    if (value > UINT32_MAX) {
        return false;
    }
    entry = static_cast<std::uint32_t>(value);
    return true;
}

} // namespace

void CRunTranscript::Add(std::wstring_view line) {
    std::uint32_t entry = 0;
    if (ParseProcessing(line, entry)) {
        entries.push_back(entry);
        outcomes.push_back(Outcome::None);
        return;
    }
    // After one processing line and then some other line, literals.back().first is 1, not below
    // entries.size(), so a later "Done" stays text and keeps its place.
    const bool followsProcessing = !entries.empty() && outcomes.back() == Outcome::None &&
                                   (literals.empty() || literals.back().first < entries.size());
    if (followsProcessing && (line == RUN_DONE || line == RUN_FAILED)) {
        outcomes.back() = line == RUN_DONE ? Outcome::Done : Outcome::Failed;
        return;
    }
    // The count puts the line before the entry of that index; 0 means ahead of them all.
    literals.emplace_back(entries.size(), ToUtf8(line, Utf8Mode::Strict));
}

std::string CRunTranscript::ProcessingLine(std::uint32_t entry) {
    wchar_t line[64] = {};
    std::swprintf(line, sizeof(line) / sizeof(line[0]), RUN_PROCESSING, entry);
    return ToUtf8(line, Utf8Mode::Strict);
}

std::string_view CRunTranscript::OutcomeLine(Outcome outcome) {
    // Static, because the returned view must outlive the call.
    static const std::string done = ToUtf8(RUN_DONE, Utf8Mode::Strict);
    static const std::string failed = ToUtf8(RUN_FAILED, Utf8Mode::Strict);
    return outcome == Outcome::Done ? done : failed;
}
