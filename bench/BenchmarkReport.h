#pragma once

// patch_benchmark's report: each case's figures against the floor and the targets, and the
// comparisons where users are.

#include "BenchmarkStatistics.h"

#include <string>
#include <vector>

namespace bench {

// The figures of every case, in the order the report shows them.
struct Results {
    Result empty;
    std::vector<Result> singles; // one appended payload each, smallest first
    Result inPlaceSmaller;
    Result inPlace;
    Result mixed;
    Result midSized;
    std::vector<Result> smalls; // small records, fewest first
    Result loose;
};

// The machine's load over the last minute: figures taken on a busy machine say less.
std::string LoadAverage();

void PrintReport(const Results& results);

} // namespace bench
