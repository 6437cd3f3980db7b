#include "BenchmarkRunner.h"

#include "BenchmarkArchive.h"
#include "tests/support/Process.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace bench {

namespace {

// A program that names no folder is looked for on PATH, as a shell does.
fs::path ProgramPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (program.find('/') != std::string::npos || path == nullptr) {
        return program;
    }
    for (std::string_view rest = path; !rest.empty();) {
        const std::size_t end = std::min(rest.find(':'), rest.size());
        const fs::path candidate = fs::path(rest.substr(0, end)) / program;
        if (end > 0 && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return program;
}

struct Contender {
    const char* name;
    std::vector<std::string> command;
    fs::path work;
    std::vector<double> times;
    std::vector<double> peaks;
    Start start;
};

// The patcher (plain, with its checksum block and where users are), floor_copy in each of its
// ways, dd and the Windows build, as far as the case runs them; the patcher comes first.
std::vector<Contender> MakeContenders(const Case& c, const Built& built, const fs::path& bin) {
    const fs::path& patch = built.patch;
    const fs::path& windowsPatch = built.windowsPatch;
    const bool wine = !windowsPatch.empty();
    std::vector<Contender> contenders;
    contenders.push_back({"patcher", {patch.string()}, built.directory / "patcher", {}, {}, {}});
    contenders.push_back(
        {"checksummed", {built.checksummedPatch.string()}, built.directory / "checksummed", {}, {}, {}});
    for (const char* way : kFloorWays) {
        contenders.push_back({way,
                              {(bin / "floor_copy").string(), way, patch.string(), built.planFile.string()},
                              built.directory / (std::string("floor-") + way),
                              {},
                              {},
                              {}});
    }
    if (c.withDd) {
        const FloorOp& op = built.firstStep;
        contenders.push_back(
            {"dd",
             {"dd", "if=" + patch.string(), "of=DATA1.RKV", "bs=1M", "conv=notrunc", "status=none",
              "iflag=skip_bytes,count_bytes", "oflag=seek_bytes", "skip=" + std::to_string(op.source),
              "count=" + std::to_string(op.length), "seek=" + std::to_string(op.target)},
             built.directory / "dd",
             {},
             {},
             {}});
    }
    if (wine) {
        contenders.push_back({"wine", {"wine", windowsPatch.string()}, built.directory / "wine", {}, {}, {}});
    }
    if (c.withTerminal) {
        contenders.push_back(
            {"terminal", {patch.string()}, built.directory / "terminal", {}, {}, {true, false, false}});
        if (wine) {
            contenders.push_back({"wine-terminal",
                                  {"wine", windowsPatch.string()},
                                  built.directory / "wine-terminal",
                                  {},
                                  {},
                                  {true, false, false}});
            contenders.push_back({"wine-device",
                                  {"wine", windowsPatch.string()},
                                  built.directory / "wine-device",
                                  {},
                                  {},
                                  {false, false, true}});
        }
    }
    if (c.withOrdinary) {
        contenders.push_back(
            {"ordinary", {patch.string()}, built.directory / "ordinary", {}, {}, {false, true, false}});
    }
    return contenders;
}

// The first round's checks of what a contender left and printed, against what the patcher left in
// `patcherWork` and what it must print.
void CheckFirstRun(const Case& c, const Built& built, const fs::path& patcherWork, const Contender& contender,
                   const fs::path& output) {
    const std::string name = contender.name;
    if ((name == "patcher" || name == "checksummed" || name == "terminal" || name == "ordinary") &&
        ReadText(output) != ReadText(built.expectedFile)) {
        Die("%s: the patcher printed something else than expected (see %s)", c.name.c_str(), output.c_str());
    }
    if (name != "patcher" && name != "dd") {
        ExpectSameArchive(built, patcherWork, contender.work, (c.name + ", " + name).c_str());
    }
    if (name == "wine" || name == "wine-terminal") {
        std::string text = ReadText(output);
        // A console on a terminal shows the cursor again after each write.
        for (const std::string cursor : {"\033[?25l", "\033[?25h"}) {
            for (std::size_t at; (at = text.find(cursor)) != std::string::npos;) {
                text.erase(at, cursor.size());
            }
        }
        std::erase(text, '\r');
        if (text != ReadText(built.expectedFile)) {
            Die("%s: the Windows patcher printed something else than expected", c.name.c_str());
        }
    }
}

void RunRounds(const Case& c, const Built& built, int runs, std::vector<Contender>& contenders) {
    for (Contender& contender : contenders) {
        MakeWorkFolder(built, contender.work);
    }
    // Warm: every input is read once before the first timed run.
    SameFile(built.patch, built.patch);
    SameFile(built.checksummedPatch, built.checksummedPatch);

    // Cases of a few milliseconds are at the mercy of everything else on the machine: they get
    // three times the rounds.
    std::uint64_t payloadBytes = 0;
    for (const Payload& payload : c.payloads) {
        payloadBytes += payload.size;
    }
    const int rounds = payloadBytes < 64 * std::uint64_t{kMiB} ? runs * 3 : runs;
    for (int round = 0; round < rounds; ++round) {
        // The first round runs the patcher first, for the comparisons; later rounds start one
        // contender further on each time, since a run's place in the round moves its time (the
        // one right after the round's start measured up to twice the same build's later in it).
        for (std::size_t turn = 0; turn < contenders.size(); ++turn) {
            Contender& contender = contenders[(turn + static_cast<std::size_t>(round)) % contenders.size()];
            Reset(built, contender.work);
            const fs::path output = built.directory / (std::string(contender.name) + ".out");
            const Sample sample = Run(contender.command, contender.work, output, contender.start);
            contender.times.push_back(sample.seconds);
            contender.peaks.push_back(sample.peakMiB);
            if (round == 0) {
                CheckFirstRun(c, built, contenders[0].work, contender, output);
            }
            // Only the patcher's result is kept for the comparisons of the first round: the data
            // files of large cases would fill the temporary folder.
            if (std::string(contender.name) != "patcher" || round > 0) {
                Shrink(built, contender.work);
            }
        }
        Shrink(built, contenders[0].work);
    }
}

Result Summarise(const Case& c, const Built& built, const std::vector<Contender>& contenders) {
    Result result;
    result.name = c.name;
    result.records = static_cast<std::uint32_t>(c.payloads.size());
    for (const Payload& payload : c.payloads) {
        result.payloadBytes += payload.size;
    }
    result.largestPayload = built.largestPayload;
    result.largestInPlace = built.largestInPlace;
    for (const Contender& contender : contenders) {
        AddContender(result, contender.name, contender.times, contender.peaks);
    }
    return result;
}

} // namespace

Sample Run(const std::vector<std::string>& command, const fs::path& directory, const fs::path& output,
           Start start) {
    testsupport::PosixStart posix;
    posix.output = start.terminal ? testsupport::PosixStart::Output::Terminal
                   : start.device ? testsupport::PosixStart::Output::NullDevice
                                  : testsupport::PosixStart::Output::File;
    posix.outputFile = output;
    if (start.ordinaryAccount) {
        posix.lockedMemoryLimit = 8 * kMiB; // the default limit of an ordinary account
    }
    const fs::path program = ProgramPath(command[0]);
    const std::vector<std::string> arguments(command.begin() + 1, command.end());
    const auto begin = std::chrono::steady_clock::now();
    const testsupport::ProcessResult result =
        testsupport::RunProcess(program, arguments, directory, {}, posix);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::fputs(result.standardError.c_str(), stderr);
    if (!result.started) {
        Die("cannot run %s", command[0].c_str());
    }
    if (result.exitCode != 0) {
        Die("%s in %s ended with status %d", command[0].c_str(), directory.c_str(), result.exitCode);
    }
    if (start.terminal) {
        CFd out(output, O_WRONLY | O_CREAT | O_TRUNC);
        WriteAll(out.Get(), result.standardOutput.data(), result.standardOutput.size());
    }
    return {seconds, static_cast<double>(result.peakResidentBytes) / kMiB};
}

Result RunCase(const Case& c, const Options& options, const fs::path& root, const fs::path& bin) {
    if (c.name.find(options.only) == std::string::npos && !c.payloads.empty()) {
        return Result{};
    }
    std::printf("  %-26s", c.name.c_str());
    std::fflush(stdout);
    const Built built = BuildCase(c, root, bin, options.windowsPatcher);
    std::vector<Contender> contenders = MakeContenders(c, built, bin);
    RunRounds(c, built, options.runs, contenders);
    const Result result = Summarise(c, built, contenders);
    std::printf(" %8.1f ms\n", result.patcher * 1000);
    if (options.keep.empty()) {
        std::error_code error;
        fs::remove_all(built.directory, error);
    }
    return result;
}

} // namespace bench
