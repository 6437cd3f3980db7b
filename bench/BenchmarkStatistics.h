#pragma once

// patch_benchmark's figures of a case: the contenders' samples over the rounds, folded into
// medians and peaks.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// The ways floor_copy moves the bytes; a case's floor is the best of them.
constexpr const char* kFloorWays[] = {"read", "copy_file_range", "sendfile", "mapping"};
constexpr std::size_t kFloorWayCount = sizeof(kFloorWays) / sizeof(kFloorWays[0]);

struct Result {
    std::string name;
    std::uint32_t records = 0;
    std::uint64_t payloadBytes = 0;
    std::uint32_t largestPayload = 0;
    std::uint32_t largestInPlace = 0;
    double patcher = 0;
    double checksummed = 0; // the same patch with its checksum block
    double floor = 0;       // the best of floors
    double floors[kFloorWayCount] = {};
    double dd = 0;           // 0 when not run
    double wine = 0;         // 0 when not run
    double terminal = 0;     // the patcher with standard output a terminal; 0 when not run
    double wineTerminal = 0; // the Windows build the same way; 0 when not run
    double wineDevice = 0;   // the Windows build with standard output the null device; 0 when not run
    double ordinary = 0;     // the patcher as an ordinary account; 0 when not run
    double peakMiB = 0;
    double checksummedPeakMiB = 0;
    double ordinaryPeakMiB = 0;
    double winePeakMiB = 0;
};

double Median(std::vector<double> values);
// How far the largest of `values` lies above the smallest, against the smallest; 0 when that
// cannot be told.
double Spread(const std::vector<double>& values);

// Adds the samples of the contender `name` to a case's figures: the median of its times, and the
// largest of its peaks where its memory is shown.
void AddContender(Result& result, const std::string& name, const std::vector<double>& times,
                  const std::vector<double>& peaks);

} // namespace bench
