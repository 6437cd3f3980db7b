// Kills the real patcher with SIGKILL at 50 moments of a sizeable patch and checks what it leaves:
// an index of the same length whose every record is its old or its new value, never a mix, and a
// set that a second run of the same patch completes, so that every entry and loose file then reads
// as after a run that was never interrupted. The moments are spread evenly over the bytes that the
// uninterrupted run reads and writes, as the kernel counts them for the process.

#include "tests/e2e/PatchDirectory.h"
#include "tests/support/FigureFile.h"
#include "tools/containerwriter/ContainerWriter.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testsupport::Bytes;

constexpr std::size_t kEntries = 1207;
constexpr std::uint32_t kMiB = 1 << 20;
constexpr int kKills = 50;

struct Record {
    std::uint64_t offset, size, storedSize, packing;
    bool operator==(const Record&) const = default;
};

Bytes Filler(std::size_t size, std::uint32_t seed) {
    Bytes bytes(size);
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

// The set before the patch, and the patch: 12 entries rewritten in place, 10 moved to the end (4 of
// them packed), 8 loose files overwritten; payloads of 1 to 3 MiB.
struct PatchSet {
    std::vector<Record> records = std::vector<Record>(kEntries, Record{0, 0, 0, 0});
    Bytes data;
    std::map<std::uint32_t, Bytes> loose; // resource number: old file
    std::vector<std::pair<std::uint32_t, Bytes>> payloads;

    PatchSet() {
        for (std::uint32_t e = 0; e < 22; ++e) {
            const std::uint32_t size = (2 + e % 2) * kMiB - 100 * e;
            records[10 + e] = Record{data.size(), size, size, e >= 18 ? 1u : 0u};
            const Bytes old = Filler(size, e);
            data.insert(data.end(), old.begin(), old.end());
            data.resize((data.size() + 31) / 32 * 32, 0);
            const std::uint32_t newSize = e < 12 ? size - 5 : size + 64 * 1024; // same slot, or larger
            payloads.emplace_back(10 + e, Filler(newSize, 100 + e));
        }
        for (std::uint32_t r = 0; r < 8; ++r) {
            loose[r * 3] = Filler(kMiB + 777 * r, 200 + r);
            payloads.emplace_back(1207 + r * 3, Filler(kMiB + kMiB / 2 + 999 * r, 300 + r));
        }
    }

    void Install(const fs::path& directory) const {
        Bytes index(kEntries * sizeof(Record));
        std::memcpy(index.data(), records.data(), index.size());
        testsupport::WriteFileBytes(directory / "DATA0.RKV", index);
        testsupport::WriteFileBytes(directory / "DATA1.RKV", data);
        fs::create_directories(directory / "res");
        for (const auto& [number, bytes] : loose) {
            char name[16];
            std::snprintf(name, sizeof(name), "D%05u.bin", number);
            testsupport::WriteFileBytes(directory / "res" / name, bytes);
        }
    }
};

std::vector<Record> ReadIndex(const fs::path& directory) {
    const Bytes bytes = testsupport::ReadFileBytes(directory / "DATA0.RKV");
    std::vector<Record> records(bytes.size() / sizeof(Record));
    std::memcpy(records.data(), bytes.data(), records.size() * sizeof(Record));
    return records;
}

// What each entry reads (its bytes by its record) and each loose file holds.
std::map<std::string, Bytes> Reading(const fs::path& directory) {
    std::map<std::string, Bytes> reading;
    const std::vector<Record> records = ReadIndex(directory);
    const Bytes data = testsupport::ReadFileBytes(directory / "DATA1.RKV");
    for (std::size_t e = 0; e < records.size(); ++e) {
        const Record& r = records[e];
        const Bytes bytes = r.offset + r.size <= data.size()
                                ? Bytes(data.begin() + static_cast<std::ptrdiff_t>(r.offset),
                                        data.begin() + static_cast<std::ptrdiff_t>(r.offset + r.size))
                                : Bytes{0xEE}; // a record past the end of the data file
        reading["entry " + std::to_string(e)] = bytes;
    }
    for (const fs::directory_entry& file : fs::directory_iterator(directory / "res")) {
        reading["res/" + file.path().filename().string()] = testsupport::ReadFileBytes(file.path());
    }
    return reading;
}

// Bytes the process has read and written so far, or -1 once it is gone.
long long BytesMoved(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long value = 0, total = 0;
    int found = 0;
    while (io >> key >> value) {
        if (key == "rchar:" || key == "wchar:") {
            total += value;
            ++found;
        }
    }
    return found == 2 ? total : -1;
}

// The patcher started in `directory`, its standard input held open so that it waits at the end.
class CRunningPatcher {
public:
    CRunningPatcher(const fs::path& patcher, const fs::path& directory) {
        int input[2];
        if (pipe(input) != 0) {
            return;
        }
        outputPath = directory / "patcher-output.txt";
        pid = fork();
        if (pid == 0) {
            const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (chdir(directory.c_str()) != 0 || output < 0) {
                _exit(127);
            }
            dup2(input[0], 0);
            dup2(output, 1);
            close(input[0]);
            close(input[1]);
            execl(patcher.c_str(), patcher.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(input[0]);
        inputWrite = input[1];
    }

    ~CRunningPatcher() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            Wait();
        }
        if (inputWrite >= 0) {
            close(inputWrite);
        }
    }

    pid_t Pid() const { return pid; }

    // True once it printed its closing prompt.
    bool Finished() const {
        std::ifstream in(outputPath);
        std::stringstream text;
        text << in.rdbuf();
        return text.str().find(e2e::PROMPT) != std::string::npos;
    }

    void Kill() { kill(pid, SIGKILL); }

    int Wait() {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }

private:
    pid_t pid = -1;
    int inputWrite = -1;
    fs::path outputPath;
};

TEST(InterruptedRun, EveryKillLeavesOldOrNewRecordsAndASecondRunCompletesThePatch) {
    const PatchSet set;
    testsupport::CScratchDirectory patchFolder;
    const fs::path patcher = patchFolder / "patcher";
    testsupport::CopyFile(e2e::PatcherPath(), patcher);
    CContainerWriter writer(fs::file_size(patcher));
    for (const auto& [entry, payload] : set.payloads) {
        writer.AddPayload(entry, payload);
    }
    testsupport::AppendFileBytes(patcher, writer.Finish());

    // The uninterrupted run: what it leaves, and how many bytes it moves on the way.
    testsupport::CScratchDirectory reference;
    set.Install(reference.Path());
    long long total = -1;
    {
        CRunningPatcher run(patcher, reference.Path());
        ASSERT_GT(run.Pid(), 0);
        // However long a loaded machine takes; a run that never finishes is ended by the test's
        // own time-out.
        while (!run.Finished()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        total = BytesMoved(run.Pid());
    }
    ASSERT_GT(total, 0);
    const std::vector<Record> newRecords = ReadIndex(reference.Path());
    const std::map<std::string, Bytes> expected = Reading(reference.Path());

    int survived = 0;
    int killedMidway = 0;
    std::set<std::size_t> partway; // how many records a kill found rewritten
    for (int k = 1; k <= kKills; ++k) {
        SCOPED_TRACE("kill " + std::to_string(k));
        testsupport::CScratchDirectory directory;
        set.Install(directory.Path());
        const long long moment = total * k / (kKills + 1);
        {
            CRunningPatcher run(patcher, directory.Path());
            ASSERT_GT(run.Pid(), 0);
            long long moved = 0;
            while ((moved = BytesMoved(run.Pid())) >= 0 && moved < moment && !run.Finished()) {
            }
            killedMidway += run.Finished() ? 0 : 1;
            run.Kill();
            run.Wait();
        }

        const std::vector<Record> records = ReadIndex(directory.Path());
        ASSERT_EQ(records.size(), kEntries);
        std::size_t rewritten = 0;
        for (std::size_t e = 0; e < kEntries; ++e) {
            EXPECT_TRUE(records[e] == set.records[e] || records[e] == newRecords[e])
                << "record " << e << " torn";
            rewritten += records[e] == set.records[e] ? 0u : 1u;
        }
        partway.insert(rewritten);

        const testsupport::ProcessResult rerun = testsupport::RunProcess(patcher, directory.Path(), "\n");
        ASSERT_TRUE(rerun.started);
        EXPECT_NE(rerun.standardOutput.find("Success!"), std::string::npos) << rerun.standardOutput;
        fs::remove(directory / "patcher-output.txt");
        EXPECT_EQ(Reading(directory.Path()), expected);
        if (!::testing::Test::HasFailure()) {
            ++survived;
        }
    }
    // Most moments must fall inside the run, or the test shows nothing.
    EXPECT_GE(killedMidway, kKills * 3 / 4);
    testsupport::AddFigure("kills_survived", static_cast<std::uint64_t>(survived));
    std::printf("[ kills ] %d kills, %d before the run's end, %zu different counts of rewritten records, %d "
                "survived; %lld bytes moved per run\n",
                kKills, killedMidway, partway.size(), survived, total);
}

} // namespace
