/*
 * Prints the finished figures as text tables and sets them against fixed targets; a missed target
 * only prints MISSED and stops nothing. Times are held in seconds and scaled to ms or us as they
 * are printed. Cases that did not run are left out of each table, and many figures have the empty
 * patch's time taken off first. The per-record costs are gathered while the main table prints and
 * used again in the scaling lines, so those sections must keep their order.
 */
#include "BenchmarkReport.h"

#include "BenchmarkFiles.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

namespace bench {

namespace {

std::string Verdict(bool met) {
    return met ? "met" : "MISSED";
}

} // namespace

std::string LoadAverage() {
    char text[64] = "unknown";
    if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
        // Takes the first word of the line, the one-minute average; the width of 63 leaves room
        // for the terminating zero in text.
        if (std::fscanf(file, "%63s", text) != 1) {
            std::snprintf(text, sizeof(text), "unknown");
        }
        std::fclose(file);
    }
    return text;
}

void PrintReport(const Results& results) {
    // RunCase runs the empty patch whatever name filter is set, so its times are there to subtract
    // even when few other cases ran.
    const Result& empty = results.empty;
    const std::vector<Result>& singles = results.singles;
    const Result& inPlaceSmaller = results.inPlaceSmaller;
    const Result& inPlace = results.inPlace;
    const Result& mixed = results.mixed;
    const Result& midSized = results.midSized;
    const std::vector<Result>& smalls = results.smalls;
    const Result& loose = results.loose;

    // An empty patch still starts a process, opens the archive and reads the index: per-unit
    // figures are net of it.
    std::printf("\nload average at the end: %s\n", LoadAverage().c_str());
    std::printf("\nthe floor's ways, ms, and each against the best of them:\n%-24s", "case");
    for (const char* way : kFloorWays) {
        std::printf(" %22s", way);
    }
    std::printf("\n");
    // Figures meet their headings by position alone, so r.floors must follow the order of
    // kFloorWays. With a floor of 0.100 s, a way that took 0.125 s shows as 125.0 ms and 1.25x.
    const auto floorRow = [](const Result& r) {
        if (r.floor <= 0) {
            return;
        }
        std::printf("%-24s", r.name.c_str());
        for (const double figure : r.floors) {
            std::printf(" %11.1f ms %6.2fx", figure * 1000, figure / r.floor);
        }
        std::printf("\n");
    };
    floorRow(empty);
    for (const Result& r : singles) {
        floorRow(r);
    }
    floorRow(inPlaceSmaller);
    floorRow(inPlace);
    floorRow(mixed);
    floorRow(midSized);
    for (const Result& r : smalls) {
        floorRow(r);
    }
    floorRow(loose);

    std::printf("\n%-24s %8s %10s %10s %8s %8s %8s %10s %10s  %s\n", "case", "records", "payload", "patcher",
                "floor", "ratio", "dd", "peak RSS", "in place", "targets");
    const auto row = [&](const Result& r, const std::string& targets) {
        // The empty patch has no records either, so it is told from a skipped case by its address.
        // Pass results.empty itself: a copy would be dropped as not run.
        if (r.records == 0 && &r != &empty) {
            return; // not run
        }
        char dd[16] = "-";
        if (r.dd > 0) {
            std::snprintf(dd, sizeof(dd), "%.1f", r.dd * 1000);
        }
        std::printf("%-24s %8u %7.1f MiB %7.1f ms %5.1f ms %7.2fx %8s %6.1f MiB %6.2f MiB  %s\n",
                    r.name.c_str(), r.records, static_cast<double>(r.payloadBytes) / kMiB, r.patcher * 1000,
                    r.floor * 1000, r.patcher / r.floor, dd, r.peakMiB,
                    static_cast<double>(r.largestInPlace) / kMiB, targets.c_str());
    };
    // Memory: 8 MiB beyond the largest payload that the run must hold whole.
    const auto memory = [](const Result& r) {
        // Payloads appended to the data file do not raise the limit. One appended payload of 256
        // MiB leaves largestInPlace at 0 and may peak at 8 MiB, while 64 MiB written in place
        // allows 72 MiB.
        const bool met = r.peakMiB <= static_cast<double>(r.largestInPlace) / kMiB + 8.0;
        return "memory " + Verdict(met);
    };
    const auto ratio = [](const Result& r, double target) {
        char text[32];
        std::snprintf(text, sizeof(text), "ratio <= %.2f ", target);
        return text + Verdict(r.patcher / r.floor <= target);
    };
    row(empty, "");
    for (const Result& r : singles) {
        // One MiB is mostly the start of a process; 2 GiB is judged by its ms per MiB below.
        const bool judged =
            r.payloadBytes >= 64 * std::uint64_t{kMiB} && r.payloadBytes <= 1024 * std::uint64_t{kMiB};
        // The target text is built before row can return, so the division also happens for a
        // skipped case; its text is then thrown away.
        row(r, (judged ? ratio(r, 1.15) + ", " : std::string()) + memory(r));
    }
    row(inPlaceSmaller, memory(inPlaceSmaller));
    row(inPlace, ratio(inPlace, 1.7) + ", " + memory(inPlace));
    row(mixed, ratio(mixed, 1.15) + ", " + memory(mixed));
    row(midSized, memory(midSized));
    // Holds an entry only for the small cases that ran, so its indexes can fall behind those of
    // smalls.
    std::vector<double> perRecord;
    for (const Result& r : smalls) {
        if (r.records == 0) {
            continue;
        }
        // Taking off the empty run leaves the cost of the records alone: 12 ms against 2 ms for
        // the empty patch over 10,000 records is 1 us each. The floor is reduced by its own empty
        // time, so both sides lose their fixed part.
        const double patcher = (r.patcher - empty.patcher) / r.records;
        const double floor = (r.floor - empty.floor) / r.records;
        perRecord.push_back(patcher);
        char text[128];
        std::snprintf(text, sizeof(text), "%.2f us against %.2f us a record: %.2fx, <= 1.35 ", patcher * 1e6,
                      floor * 1e6, patcher / floor);
        row(r, text + Verdict(patcher / floor <= 1.35) + ", " + memory(r));
    }
    row(loose, ratio(loose, 1.15) + ", " + memory(loose));

    // The check reads every payload once more before the archive opens: at most 35 % of a run, 10 %
    // of 10,000 small records, and an appended run's peak memory within 3.1 MiB.
    std::printf("\nchecksums: the same patch without and with its checksum block\n");
    std::printf("%-24s %10s %10s %8s %10s  %s\n", "case", "plain", "checked", "cost", "peak RSS", "target");
    // Pointers into results, not copies, because the loop below recognises the empty case by its
    // address.
    std::vector<const Result*> all = {&empty};
    for (const std::vector<Result>* group : {&singles, &smalls}) {
        for (const Result& r : *group) {
            all.push_back(&r);
        }
    }
    // Puts these four between the singles and the small records, as in the table above. With five
    // singles the place is index 6, after the empty case and all five.
    all.insert(all.begin() + 1 + static_cast<std::ptrdiff_t>(singles.size()),
               {&inPlaceSmaller, &inPlace, &mixed, &midSized});
    all.push_back(&loose);
    for (const Result* r : all) {
        if (r->records == 0 && r != &empty) {
            continue;
        }
        // The extra share of time: 130 ms checked against 100 ms plain gives 0.30, printed as
        // +30.0% and within the 35 % target.
        const double cost = r->checksummed / r->patcher - 1;
        const double target = r->records == 10000 ? 0.10 : 0.35;
        // The cast cuts off decimals, so the printed percentage suits targets of whole percents;
        // the verdict compares the unrounded values.
        std::string verdict =
            "<= +" + std::to_string(static_cast<int>(target * 100)) + " % " + Verdict(cost <= target);
        // One record and nothing written in place means a single appended payload, the one shape
        // this memory limit is meant for.
        if (r->largestInPlace == 0 && r->records == 1) {
            verdict += ", peak <= 3.1 MiB " + Verdict(r->checksummedPeakMiB <= 3.1);
        }
        std::printf("%-24s %7.1f ms %7.1f ms %+7.1f%% %6.1f MiB  %s\n", r->name.c_str(), r->patcher * 1000,
                    r->checksummed * 1000, cost * 100, r->checksummedPeakMiB, verdict.c_str());
    }

    std::printf("\nscaling, one appended payload of 64 MiB or more, net of the empty patch:");
    std::vector<double> perMiB;
    for (const Result& r : singles) {
        // Smaller payloads would bring mostly start-up noise into the spread.
        if (r.records == 0 || r.payloadBytes < 64 * std::uint64_t{kMiB}) {
            continue;
        }
        perMiB.push_back((r.patcher - empty.patcher) / (static_cast<double>(r.payloadBytes) / kMiB));
        std::printf("  %u MiB %.3f ms/MiB", static_cast<unsigned>(r.payloadBytes / kMiB),
                    perMiB.back() * 1000);
    }
    std::printf("; spread %.0f %% (<= 20 %% %s)\n", Spread(perMiB) * 100,
                Verdict(Spread(perMiB) <= 0.2).c_str());
    std::printf("scaling, small records, net of the empty patch:      ");
    // shown moves on only for cases that ran. If smalls[0] was skipped, perRecord[0] belongs to
    // smalls[1].
    for (std::size_t i = 0, shown = 0; i < smalls.size(); ++i) {
        if (smalls[i].records != 0) {
            std::printf("  %u: %.2f us/record", smalls[i].records, perRecord[shown++] * 1e6);
        }
    }
    std::printf("; spread %.0f %% (<= 20 %% %s)\n", Spread(perRecord) * 100,
                Verdict(Spread(perRecord) <= 0.2).c_str());
    std::printf("\nstandard output a terminal beside a file, net of the empty patch the same way:\n");
    // smalls[1] is picked by position, so smalls needs at least two results, skipped ones
    // included. SmallRecords asks for terminal and wine runs only at 2700 records, so that case
    // belongs in this place.
    for (const Result* r : std::vector<const Result*>{&mixed, &smalls[1]}) {
        if (r->terminal <= 0) {
            continue;
        }
        const double nativeFile = r->patcher - empty.patcher;
        // Each kind of run is reduced by the empty patch run the same way, or the cost of setting
        // up the terminal would count as work. Terminal times of 60 ms and 10 ms leave 50 ms; file
        // times of 45 ms and 5 ms leave 40 ms, so 1.25x.
        const double nativeTerminal = r->terminal - empty.terminal;
        std::printf("%-24s native: file %.1f ms, terminal %.1f ms (%.2fx)", r->name.c_str(),
                    nativeFile * 1000, nativeTerminal * 1000, nativeTerminal / nativeFile);
        if (r->wineTerminal > 0 && empty.wineTerminal > 0) {
            const double wineFile = r->wine - empty.wine;
            const double wineTerminal = r->wineTerminal - empty.wineTerminal;
            std::printf("; wine: file %.1f ms, terminal %.1f ms; wine against native on a terminal %.2fx "
                        "(<= 1.5 %s)",
                        wineFile * 1000, wineTerminal * 1000, wineTerminal / nativeTerminal,
                        Verdict(wineTerminal / nativeTerminal <= 1.5).c_str());
        }
        // The null device run is still divided by the native terminal time, the same base as the
        // wine terminal figure before it.
        if (r->wineDevice > 0 && empty.wineDevice > 0) {
            const double wineDevice = r->wineDevice - empty.wineDevice;
            std::printf("; wine to the null device %.1f ms, %.2fx native on a terminal (<= 1.5 %s)",
                        wineDevice * 1000, wineDevice / nativeTerminal,
                        Verdict(wineDevice / nativeTerminal <= 1.5).c_str());
        }
        std::printf("\n");
    }
    std::printf("\nas an ordinary account (at most 8 MiB locked) beside the account's own rights:\n");
    for (const Result* r : {&inPlaceSmaller, &inPlace, &mixed, &midSized}) {
        if (r->ordinary <= 0) {
            continue;
        }
        std::string target;
        // Targets are chosen by address, so the list must point at the members of results. The
        // other two cases are printed without a target.
        if (r == &inPlace) {
            target = ", <= 2.2 " + Verdict(r->ordinary / r->floor <= 2.2);
        } else if (r == &mixed) {
            target = ", <= 1.15 " + Verdict(r->ordinary / r->floor <= 1.15);
        }
        std::printf(
            "%-24s own rights %.1f ms (%.2fx the floor), ordinary %.1f ms (%.2fx%s), peak RSS %.1f MiB\n",
            r->name.c_str(), r->patcher * 1000, r->patcher / r->floor, r->ordinary * 1000,
            r->ordinary / r->floor, target.c_str(), r->ordinaryPeakMiB);
    }

    bool wineRun = false;
    std::vector<const Result*> wineCases = {&mixed, &smalls[1]};
    for (const Result& r : singles) {
        wineCases.push_back(&r);
    }
    // Singles join the list whatever their size, but SinglePayload asks for wine only for the
    // appended 256 MiB, so the others drop out here.
    for (const Result* r : wineCases) {
        if (r->wine <= 0) {
            continue;
        }
        wineRun = true;
        // Wine itself takes a while to start; the work is what follows.
        const double wineWork = r->wine - empty.wine;
        // With wine at 900 ms, its empty patch at 700 ms, native at 110 ms and its empty patch at
        // 10 ms, the whole runs compare at 8.18x but the work at 200 against 100 ms, 2.00x. Only
        // the second figure is judged.
        const double nativeWork = r->patcher - empty.patcher;
        std::printf("wine, %s: Windows build %.1f ms, native %.1f ms: %.2fx; net of an empty patch %.1f ms "
                    "against %.1f ms: %.2fx (<= 1.5 %s); peak RSS %.1f MiB\n",
                    r->name.c_str(), r->wine * 1000, r->patcher * 1000, r->wine / r->patcher, wineWork * 1000,
                    nativeWork * 1000, wineWork / nativeWork, Verdict(wineWork / nativeWork <= 1.5).c_str(),
                    r->winePeakMiB);
    }
    if (!wineRun) {
        std::printf("wine: not run (no --windows-patcher)\n");
    }
}

} // namespace bench
