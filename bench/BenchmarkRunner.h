#pragma once

// Running patch_benchmark's contenders: one program timed from start to exit through the tests'
// process runner, and a case's contenders in rounds from the same state.

#include "BenchmarkCases.h"
#include "BenchmarkFiles.h"
#include "BenchmarkStatistics.h"

#include <string>
#include <vector>

namespace bench {

struct Sample {
    double seconds;
    double peakMiB;
};

// How a contender's process starts: standard output a file or a terminal, and with the account's
// own rights or as an ordinary account (8 MiB of locked memory at most, no right to more).
struct Start {
    bool terminal = false;
    bool ordinaryAccount = false;
    bool device = false; // standard output the null device: a character device that is no console
};

// Runs `command` (its program looked for on PATH when it names no folder) in `directory` with
// standard output `output` (what a terminal showed is written there after the run), and stops the
// benchmark unless it succeeds.
Sample Run(const std::vector<std::string>& command, const fs::path& directory, const fs::path& output,
           Start start = {});

struct Options {
    int runs = 7;
    bool quick = false;
    std::string only;
    fs::path windowsPatcher;
    fs::path keep;
};

// Builds case `c` in `root` and runs its contenders, the programs in `bin` among them; a case that
// --case leaves out gives an empty result.
Result RunCase(const Case& c, const Options& options, const fs::path& root, const fs::path& bin);

} // namespace bench
