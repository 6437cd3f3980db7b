/*
 * Folds one case's samples into its Result: each AddContender call reduces a contender's times to
 * their median and stores it, for some contenders with the largest peak, in the fields its name
 * selects. Calls for the floor's ways also share a running best, so they can come in any order.
 */
#include "BenchmarkStatistics.h"

#include <algorithm>
#include <iterator>

namespace bench {

// Works on its own copy, so the caller's samples keep their round order. Needs at least one value.
// An even count averages the middle two: 4, 1, 3, 2 gives (2 + 3) / 2 = 2.5.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Times of 2.0 and 2.5 give 0.25. An empty list or a smallest value of zero or less gives 0, which
// also keeps the division defined.
double Spread(const std::vector<double>& values) {
    if (values.empty() || *std::min_element(values.begin(), values.end()) <= 0) {
        return 0;
    }
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return (*high - *low) / *low;
}

void AddContender(Result& result, const std::string& name, const std::vector<double>& times,
                  const std::vector<double>& peaks) {
    const double median = Median(times);
    if (name == "patcher") {
        result.patcher = median;
        result.peakMiB = *std::max_element(peaks.begin(), peaks.end());
    } else if (name == "checksummed") {
        result.checksummed = median;
        result.checksummedPeakMiB = *std::max_element(peaks.begin(), peaks.end());
    } else if (name == "terminal") {
        result.terminal = median;
    } else if (name == "wine-terminal") {
        result.wineTerminal = median;
    } else if (name == "wine-device") {
        result.wineDevice = median;
    } else if (name == "ordinary") {
        result.ordinary = median;
        result.ordinaryPeakMiB = *std::max_element(peaks.begin(), peaks.end());
    } else if (const auto way = std::find_if(std::begin(kFloorWays), std::end(kFloorWays),
                                             [&name](const char* w) { return name == w; });
               way != std::end(kFloorWays)) {
        result.floors[way - std::begin(kFloorWays)] = median;
        // Zero means no way has been counted yet, so the first median is taken as it is; a plain
        // minimum would stay at zero.
        result.floor = result.floor == 0 ? median : std::min(result.floor, median);
    } else if (name == "dd") {
        result.dd = median;
    } else {
        result.wine = median;
        result.winePeakMiB = *std::max_element(peaks.begin(), peaks.end());
    }
}

} // namespace bench
