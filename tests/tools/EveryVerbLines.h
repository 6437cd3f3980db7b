#pragma once

// A command line for every verb and each of its options, over one small set made once: the tables
// that hold every verb to a promise (its JSON, its failed writes) run them all.

#include "tests/tools/ArchiveSets.h"
#include "tests/tools/ToolRun.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tooltest {

// An archive set with a patch for it (not applied), a backup of the set, a sample folder with its
// modified copy, a payload and a list of payloads; names that are new each time they are asked.
// Every name made ends in `oddity`.
class CVerbSet {
public:
    explicit CVerbSet(const std::string& setOddity = "") : oddity(setOddity) {
        fs::create_directories(game);
        WriteArchive(game, 1207);
        testsupport::WriteFileBytes(payload, Pattern(120, 1));
        // A list's line ends at a line break, which `oddity` may hold: its payload has a plain name.
        testsupport::WriteFileBytes(scratch / "listed.bin", Pattern(90, 2));
        testsupport::WriteFileBytes(scratch / "list.txt",
                                    {'4', ' ', 'l', 'i', 's', 't', 'e', 'd', '.', 'b', 'i', 'n', '\n'});
        const ToolResult built =
            RunTool({"build", "-o", Arg(patch), "3=" + Arg(payload), "1207=" + Arg(payload)});
        EXPECT_EQ(built.status, EXIT_OK) << built.err;
        const ToolResult saved = RunTool({"backup", Arg(patch), Arg(game), "-o", Arg(backup)});
        EXPECT_EQ(saved.status, EXIT_OK) << saved.err;
        const ToolResult sampled = RunTool({"sample", Arg(sample)});
        EXPECT_EQ(sampled.status, EXIT_OK) << sampled.err;
    }

    // A name in the scratch folder that nothing has yet.
    std::string UnusedName() { return Arg(scratch / ("new-" + std::to_string(++made) + oddity)); }

    const std::string oddity;
    testsupport::CScratchDirectory scratch;
    fs::path game = scratch / ("game" + oddity);
    fs::path payload = scratch / ("p.bin" + oddity);
    fs::path patch = scratch / testsupport::ExecutableFileName("patch" + oddity);
    fs::path backup = scratch / ("saved" + oddity + ".ptb");
    fs::path sample = scratch / ("sample" + oddity);

private:
    int made = 0;
};

struct VerbLine {
    const char* name;
    std::function<std::vector<std::string>(CVerbSet&)> arguments;
    int status = EXIT_OK; // what the line gives on the set as made
};

inline void PrintTo(const VerbLine& line, std::ostream* out) {
    *out << line.name;
}

// Every verb with each of its options; help and version as well.
inline const std::vector<VerbLine>& EveryVerbLine() {
    static const std::vector<VerbLine> lines = {
        {"ToolHelp", [](CVerbSet&) { return std::vector<std::string>{"--help"}; }},
        {"Version", [](CVerbSet&) { return std::vector<std::string>{"--version"}; }},
        {"HelpVerb", [](CVerbSet&) { return std::vector<std::string>{"help"}; }},
        {"HelpOfAVerb",
         [](CVerbSet&) {
             return std::vector<std::string>{"help", "list"};
         }},
        {"VerbHelp",
         [](CVerbSet&) {
             return std::vector<std::string>{"plan", "--help"};
         }},
        {"Build",
         [](CVerbSet& s) {
             return std::vector<std::string>{"build", "-o", s.UnusedName(), "3=" + Arg(s.payload)};
         }},
        {"BuildPlain",
         [](CVerbSet& s) {
             return std::vector<std::string>{"build", "-o", s.UnusedName(), "--no-checksums",
                                             "3=" + Arg(s.payload)};
         }},
        {"BuildForcedWithListAndPatcher",
         [](CVerbSet& s) {
             return std::vector<std::string>{"build",
                                             "-fo",
                                             s.UnusedName(),
                                             "--list",
                                             Arg(s.scratch / "list.txt"),
                                             "--patcher",
                                             Arg(PatcherPath()),
                                             "3=" + Arg(s.payload)};
         }},
        {"Diff",
         [](CVerbSet& s) {
             return std::vector<std::string>{"diff", Arg(s.sample), Arg(s.sample / "modified"), "-o",
                                             s.UnusedName()};
         }},
        {"DiffPlainForcedWithPatcher",
         [](CVerbSet& s) {
             return std::vector<std::string>{"diff",      Arg(s.sample),     Arg(s.sample / "modified"),
                                             "-fo",       s.UnusedName(),    "--no-checksums",
                                             "--patcher", Arg(PatcherPath())};
         }},
        {"ListPatch",
         [](CVerbSet& s) {
             return std::vector<std::string>{"list", Arg(s.patch)};
         }},
        {"ListBackup",
         [](CVerbSet& s) {
             return std::vector<std::string>{"list", Arg(s.backup)};
         }},
        {"Check",
         [](CVerbSet& s) {
             return std::vector<std::string>{"check", Arg(s.patch)};
         }},
        {"Describe",
         [](CVerbSet& s) {
             return std::vector<std::string>{"describe", Arg(s.game)};
         }},
        {"Plan",
         [](CVerbSet& s) {
             return std::vector<std::string>{"plan", Arg(s.patch), Arg(s.game)};
         }},
        {"PlanTranscript",
         [](CVerbSet& s) {
             return std::vector<std::string>{"plan", "--transcript", Arg(s.patch), Arg(s.game)};
         }},
        {"Backup",
         [](CVerbSet& s) {
             return std::vector<std::string>{"backup", Arg(s.patch), Arg(s.game)};
         }},
        {"BackupNamed",
         [](CVerbSet& s) {
             return std::vector<std::string>{"backup", Arg(s.patch), Arg(s.game), "-o", s.UnusedName()};
         }},
        {"RestoreDryRun",
         [](CVerbSet& s) {
             return std::vector<std::string>{"restore", Arg(s.backup), Arg(s.game), "--dry-run"};
         }},
        {"Restore",
         [](CVerbSet& s) {
             return std::vector<std::string>{"restore", Arg(s.backup), Arg(s.game)};
         }},
        {"RestoreForced",
         [](CVerbSet& s) {
             return std::vector<std::string>{"restore", "-f", Arg(s.backup), Arg(s.game)};
         }},
        {"Verify",
         [](CVerbSet& s) {
             return std::vector<std::string>{"verify", Arg(s.patch), Arg(s.game)};
         },
         EXIT_NO},
        {"Sample",
         [](CVerbSet& s) {
             return std::vector<std::string>{"sample", s.UnusedName()};
         }},
        {"SampleForced",
         [](CVerbSet& s) {
             return std::vector<std::string>{"sample", "-f", Arg(s.sample)};
         }},
    };
    return lines;
}

} // namespace tooltest
