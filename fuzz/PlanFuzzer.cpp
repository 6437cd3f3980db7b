// Feeds arbitrary bytes to patchtool's plan as a patch file, beside an archive set made from the
// input (either layout, records of any value, a data file of any length, loose files present,
// missing or folders in their place, now and then a broken index or no data file), then runs the
// patch itself on the same set. Checks:
//   - the plan writes nothing: no write, cut, removal, rename or new folder reaches the file system,
//     and every file keeps its bytes;
//   - the plan refuses the container and the archive exactly when the run does, with its lines;
//   - when the run's writes can all land (the space is there and every file stays within what the
//     workspace allows), the plan's transcript is exactly what the run prints, each record the plan
//     calls done is done by the run and each it calls failed fails, and a run that succeeds leaves
//     the data file as long as the plan said.
//
// Input: PREFIX_SIZE bytes that make the archive, then the patch file.

#include "FuzzWorkspace.h"
#include "archive/ArchiveEntry.h"
#include "main/PatchRun.h"
#include "tests/faultfs/FaultFileSystem.h"
#include "tools/patchtool/engines/RunPlan.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

using fuzzspace::Bytes;
using fuzzspace::Check;

namespace {

// The plan reads through the fault-injecting file system, which records every operation it makes.
CFaultFileSystem fileSystem;

constexpr std::size_t PREFIX_SIZE = 24;
// What the workspace lets a file grow to (fuzzspace::Enter); a write past it falls short.
constexpr std::uint64_t FILE_SIZE_LIMIT = 1 << 20;

constexpr const char* INDEX_FILE = "DATA0.RKV";
constexpr const char* DATA_FILE = "DATA1.RKV";
constexpr const char* PATCH_FILE = "patch.bin";
constexpr const char* RUN_OUTPUT = "run.out";
constexpr std::array<const char*, 3> LOOSE_FILES = {"res/D00000.bin", "res/D00001.bin", "res/D00002.bin"};

// A file or folder of the set as it lies on disk.
struct Node {
    bool exists = false;
    bool folder = false;
    Bytes bytes;

    bool operator==(const Node&) const = default;
};

Node ReadNode(const char* path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    Node node{std::filesystem::exists(status), std::filesystem::is_directory(status), {}};
    if (node.exists && !node.folder) {
        node.bytes = fuzzspace::Read(path);
    }
    return node;
}

std::vector<Node> ReadSet() {
    std::vector<Node> set = {ReadNode(INDEX_FILE), ReadNode(DATA_FILE), ReadNode(PATCH_FILE)};
    for (const char* loose : LOOSE_FILES) {
        set.push_back(ReadNode(loose));
    }
    return set;
}

// Any value, most often one just below a limit that sums in the plan could cross.
std::uint64_t AnyValue(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        return input.ConsumeIntegral<std::uint64_t>();
    case 1:
        return std::uint64_t{INT64_MAX} - input.ConsumeIntegral<std::uint8_t>();
    case 2:
        return UINT64_MAX - input.ConsumeIntegral<std::uint8_t>();
    default:
        return std::uint64_t{UINT32_MAX} - input.ConsumeIntegral<std::uint8_t>();
    }
}

// Mostly entries that lie in the data file; now and then a field of any value at all.
ArchiveEntry AnyEntry(FuzzedDataProvider& input, std::uint64_t dataSize) {
    const auto wild = input.ConsumeIntegral<std::uint8_t>();
    const auto size = (wild & 2) ? AnyValue(input) : input.ConsumeIntegralInRange<std::uint64_t>(0, 300);
    return ArchiveEntry{(wild & 1) ? AnyValue(input)
                                   : input.ConsumeIntegralInRange<std::uint64_t>(0, dataSize),
                        size, (wild & 4) ? AnyValue(input) : size,
                        (wild & 8)    ? AnyValue(input)
                        : (wild & 16) ? 1u
                                      : 0u};
}

// A fresh set for every input, so what one run wrote cannot pile up for the next.
void WriteSet(FuzzedDataProvider& input) {
    const std::size_t count = input.ConsumeBool() ? ARCHIVE_LONG_ENTRY_COUNT : ARCHIVE_SHORT_ENTRY_COUNT;
    const auto dataSize = input.ConsumeIntegralInRange<std::uint64_t>(0, 4096);
    std::vector<ArchiveEntry> entries(count, ArchiveEntry{0, 0, 0, 0});
    for (std::uint64_t i = 0; i < 16; ++i) {
        entries[i] = ArchiveEntry{64 * i, 40 + i, 40 + i, i % 5 == 4 ? 1u : 0u};
    }
    for (int i = input.ConsumeIntegralInRange<int>(0, 3); i > 0; --i) {
        const auto index = input.ConsumeIntegralInRange<std::size_t>(0, input.ConsumeBool() ? 15 : count - 1);
        entries[index] = AnyEntry(input, dataSize);
    }
    // Bytes that ran out read as 0: a sound set.
    const auto broken = input.ConsumeIntegralInRange<int>(0, 15);
    const std::size_t indexLength = entries.size() * sizeof(ArchiveEntry) - (broken == 15 ? 1 : 0);
    fuzzspace::Write(INDEX_FILE, entries.data(), indexLength);
    std::remove(DATA_FILE);
    if (broken != 14) {
        Bytes data(dataSize);
        for (std::size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<std::uint8_t>(i * 7 + 3);
        }
        fuzzspace::Write(DATA_FILE, data.data(), data.size());
    }
    for (const char* loose : LOOSE_FILES) {
        std::error_code error;
        std::filesystem::remove_all(loose, error);
        switch (input.ConsumeIntegralInRange<int>(0, 3)) {
        case 2:
            break; // missing
        case 3:
            std::filesystem::create_directory(loose, error);
            break;
        default: {
            const Bytes bytes(input.ConsumeIntegralInRange<std::size_t>(0, 3000), 0x4C);
            fuzzspace::Write(loose, bytes.data(), bytes.size());
            break;
        }
        }
    }
}

std::string Narrow(const std::vector<std::wstring>& lines) {
    std::string text;
    for (const std::wstring& line : lines) {
        for (const wchar_t character : line) {
            text += character < 0x80 ? static_cast<char>(character) : '?';
        }
    }
    return text;
}

// A plan with every record and line it handed over, kept.
struct KeptPlan : CPlanObserver {
    void Record(const RecordPlan& record) override { records.push_back(record); }
    void Line(const std::wstring& line) override { transcript.push_back(line); }

    std::vector<RecordPlan> records;
    std::vector<std::wstring> transcript;
};

// What the run printed about each record of the table: whether it was done. A record of size 0
// does nothing wherever the run stops, so it counts as done.
std::vector<bool> RunVerdicts(const std::string& output, const KeptPlan& plan) {
    std::vector<bool> done(plan.records.size(), false);
    for (std::size_t i = 0; i < done.size(); ++i) {
        done[i] = plan.records[i].record.dataSize == 0;
    }
    std::size_t record = 0;
    std::size_t at = 0;
    const auto next = [&] {
        const std::size_t end = std::min(output.find('\n', at), output.size());
        std::string line = output.substr(at, end - at);
        at = std::min(end + 1, output.size());
        return line;
    };
    while (at < output.size()) {
        if (next().rfind("Processing patch ", 0) != 0) {
            continue; // the closing line
        }
        while (record < done.size() && plan.records[record].record.dataSize == 0) {
            ++record;
        }
        Check(record < done.size(), "the run reports no more records than the table holds");
        done[record++] = next() == "Done";
    }
    return done;
}

// Every write the run makes lands: the space is there, and no file grows past what the workspace
// lets it (a limit of this fuzzer, not of the file system the plan asks).
bool RunWritesLand(const RunPlan& plan, const KeptPlan& kept) {
    if (!plan.SpaceSuffices() || !plan.TranscriptExact() || plan.dataSizeAfter > FILE_SIZE_LIMIT) {
        return false;
    }
    for (const RecordPlan& record : kept.records) {
        if (record.looseLengthAfter > FILE_SIZE_LIMIT) {
            return false;
        }
    }
    return true;
}

bool EnterWorkspace() {
    return fuzzspace::Enter("plan-fuzz");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = EnterWorkspace();
    Check(ready, "workspace");
    const std::size_t prefix = std::min(size, PREFIX_SIZE);
    FuzzedDataProvider input(data, prefix);
    WriteSet(input);
    fuzzspace::Write(PATCH_FILE, data + prefix, size - prefix);
    const std::vector<Node> before = ReadSet();

    KeptPlan kept;
    faultfs::Reset();
    faultfs::StartCounting();
    const Expected<RunPlan> made = MakeRunPlan(fileSystem, L"patch.bin", L".", &kept);
    faultfs::StopCounting();
    for (const FaultCall& call : faultfs::Calls()) {
        Check(call.operation != FaultOperation::Write && call.operation != FaultOperation::SetSize &&
                  call.operation != FaultOperation::Remove && call.operation != FaultOperation::Rename &&
                  call.operation != FaultOperation::MakeDirectory,
              "the plan makes no call that changes a file");
    }
    Check(ReadSet() == before, "the plan leaves every file as it was");
    if (!made) {
        return 0; // a read of the plan's own failed: it foretells nothing
    }
    const RunPlan& plan = *made;

    Check(std::freopen(RUN_OUTPUT, "w", stdout) != nullptr, "the run's output can be caught");
    RunPatchesFrom(L"patch.bin");
    Check(std::fflush(stdout) == 0, "the run's output is caught whole");
    const Bytes printed = fuzzspace::Read(RUN_OUTPUT);
    const std::string output(printed.begin(), printed.end());
    const std::string foretold = Narrow(kept.transcript);

    if (plan.containerStatus != ContainerStatus::Ready || !plan.ArchiveOpens()) {
        Check(output == foretold, "the plan refuses the container and the archive as the run does");
        return 0;
    }
    if (!RunWritesLand(plan, kept)) {
        return 0;
    }
    Check(output == foretold, "the plan's transcript is the run's");
    const std::vector<bool> done = RunVerdicts(output, kept);
    for (std::size_t i = 0; i < kept.records.size(); ++i) {
        Check(done[i] == !kept.records[i].Fails(), "each record done or failed as the plan says");
    }
    if (output.find("Success!\n") != std::string::npos) {
        Check(fuzzspace::Read(DATA_FILE).size() == plan.dataSizeAfter,
              "the data file as long as the plan says");
    }
    return 0;
}
