#pragma once

// Building patch_benchmark's cases: a case's archive set, its patches and the floor's plan, and
// putting a work folder back to the archive as it was before a run.

#include "BenchmarkCases.h"
#include "BenchmarkFiles.h"
#include "FloorPlan.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// A case's folder, ready to run.
struct Built {
    fs::path directory;
    fs::path pristine;
    fs::path patch;            // made from the patcher beside this program
    fs::path checksummedPatch; // the same with its checksum block
    fs::path windowsPatch;     // made from the Windows patcher; empty when the case does not run under wine
    fs::path planFile;         // floor_copy's plan
    fs::path expectedFile;     // what the patcher must print
    FloorOp firstStep{};       // the plan's first step, whose bytes dd copies
    std::uint64_t dataSize = 0;
    std::vector<FloorOp> plan;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> overwritten; // data file regions inside the old end
    std::vector<std::uint32_t> looseTouched;
    std::string expectedOutput;
    std::uint32_t largestPayload = 0;
    std::uint32_t largestInPlace = 0; // of the payloads written over an entry's bytes or a loose file
};

// Makes the folder of case `c` in `root`: its pristine archive, its patch made from the patcher in
// `bin` (by patchtool build beside it where every entry is named once), plain and with its checksum
// block, the floor's plan and the patcher's expected output; with `windowsPatcher` and a case that
// runs under wine, also the patch made from the Windows patcher.
Built BuildCase(const Case& c, const fs::path& root, const fs::path& bin, const fs::path& windowsPatcher);

void MakeWorkFolder(const Built& built, const fs::path& work);
// Puts a work folder back to the pristine set, touching only what a run changes.
void Reset(const Built& built, const fs::path& work);
// Gives back the space a run added to the data file; Reset puts the rest back before the next run.
void Shrink(const Built& built, const fs::path& work);
// Stops the benchmark unless the archive in `a` and `b` is the same byte for byte.
void ExpectSameArchive(const Built& built, const fs::path& a, const fs::path& b, const char* what);

} // namespace bench
