// patch_benchmark: the patcher against the floor, the least any program must do to write the same
// bytes to the same places. This file reads the command line and runs the cases in turn; the cases'
// shapes, building them, running them, their statistics and the report live in BenchmarkCases,
// BenchmarkArchive, BenchmarkRunner, BenchmarkStatistics and BenchmarkReport.
//
//   patch_benchmark [--runs N] [--quick] [--case TEXT] [--windows-patcher PATCHER.EXE] [--keep DIR]
//
// --case runs only the cases whose name holds TEXT (and the empty patch, which the per-unit figures
// need); --keep leaves each case's folder in DIR, with its patch, its archive and a "patcher" work
// folder to run it in by hand, for instance under perf.
//
// Each case gets a realistic archive set (1207 entries of mixed sizes, some packed, loose resource
// files) and a patch made from the patcher beside this program, by patchtool build beside it where
// every entry is named once. The patcher, floor_copy in each of its ways (read, copy_file_range,
// sendfile, mapping) and, for a single payload, dd then run in turns from the same state: before every run
// the archive is put back as it was and the file system is synced, so each run starts with a warm page cache
// and no dirty pages. The first round checks that every floor left byte for byte what the patcher left and
// that the patcher printed what it should. The figures are medians over the rounds; the floor of a case is
// the best of its floor_copy ways, and each way is shown against it.
//
// With --windows-patcher (and wine on the path) the mixed case, 2,700 small records and one large
// payload also run the Windows build under wine and compare it with the native one.
//
// Where users are, beside the file case: the cases that print many lines also run with standard
// output a terminal (a pseudo-terminal, which wine makes a console), and the cases that write over
// entries' bytes also run as an ordinary account, whose default lock limit of 8 MiB refuses the
// locked view of a large payload.

#include "BenchmarkCases.h"
#include "BenchmarkFiles.h"
#include "BenchmarkReport.h"
#include "BenchmarkRunner.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace bench;

int main(int argc, char** argv) {
    // Large blocks come from their own mappings and go back when freed (see RunCase).
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--runs" && i + 1 < argc) {
            options.runs = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--quick") {
            options.quick = true;
        } else if (argument == "--windows-patcher" && i + 1 < argc) {
            options.windowsPatcher = fs::absolute(argv[++i]);
        } else if (argument == "--case" && i + 1 < argc) {
            options.only = argv[++i];
        } else if (argument == "--keep" && i + 1 < argc) {
            options.keep = fs::absolute(argv[++i]);
        } else {
            std::fprintf(
                stderr,
                "usage: patch_benchmark [--runs N] [--quick] [--case TEXT] [--windows-patcher PATCHER.EXE] "
                "[--keep DIR]\n");
            return 2;
        }
    }
    std::error_code error;
    const fs::path bin = fs::read_symlink("/proc/self/exe", error).parent_path();
    fs::path root = options.keep;
    if (root.empty()) {
        std::string pattern = (fs::temp_directory_path(error) / "patch-benchmark-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            Die("cannot make a temporary folder");
        }
        root = pattern;
    }
    fs::create_directories(root, error);

    // --quick keeps the shapes and shrinks the sizes, to try the benchmark itself.
    const std::uint32_t scale = options.quick ? 16 : 1;
    const std::vector<std::uint32_t> singleSizes = {1, 64 / scale, 256 / scale, 1024 / scale, 2048 / scale};
    const std::vector<std::uint32_t> smallCounts = {1000 / scale, 2700, 10000 / scale, 100000 / scale};

    std::printf("patch_benchmark: %d rounds, %ld cores, load average %s, in %s\n", options.runs,
                sysconf(_SC_NPROCESSORS_ONLN), LoadAverage().c_str(), root.c_str());
    Results results;
    results.empty = RunCase(Empty(), options, root, bin);
    for (const std::uint32_t mib : singleSizes) {
        results.singles.push_back(RunCase(SinglePayload(mib, false), options, root, bin));
    }
    results.inPlaceSmaller = RunCase(SinglePayload(64 / scale, true), options, root, bin);
    results.inPlace = RunCase(SinglePayload(512 / scale, true), options, root, bin);
    results.mixed = RunCase(Mixed(600 / scale), options, root, bin);
    results.midSized = RunCase(MidSizedInPlace(), options, root, bin);
    for (const std::uint32_t count : smallCounts) {
        results.smalls.push_back(RunCase(SmallRecords(count), options, root, bin));
    }
    results.loose = RunCase(LooseFiles(200 / scale), options, root, bin);

    PrintReport(results);
    if (options.keep.empty()) {
        fs::remove_all(root, error);
    }
    return 0;
}
