// One run at a time on an archive set: the real patcher against a set that another process holds,
// and pairs of runs started together on one set.

#include "tests/e2e/PatchDirectory.h"
#include "tests/support/Process.h"
#include "tools/containerwriter/ContainerWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using e2e::CPatchDirectory;
using e2e::ExpectPrinted;
using e2e::Snapshot;
using testsupport::Bytes;

constexpr std::uint32_t GROWING_ENTRIES = 40;

// Every payload outgrows its 64-byte slot, so each one is appended at the end of the data file,
// where two runs at once would write over each other's payloads.
Bytes GrowingContainer(std::uint64_t executableSize) {
    CContainerWriter writer(executableSize);
    for (std::uint32_t entry = 0; entry < GROWING_ENTRIES; ++entry) {
        writer.AddPayload(entry, e2e::SeededBytes(100 + entry, static_cast<std::uint8_t>(0x80 + entry)));
    }
    return writer.Finish();
}

std::string GrowingSuccess() {
    std::string printed;
    for (std::uint32_t entry = 0; entry < GROWING_ENTRIES; ++entry) {
        printed += "Processing patch " + std::to_string(entry) + "\nDone\n";
    }
    return printed + "Success!\n";
}

const std::string HELD = "Can't open DATA1.RKV\n";

TEST(ArchiveLock, HeldArchiveIsRefusedUntilReleased) {
    CPatchDirectory patch;
    patch.InstallPatcher(GrowingContainer);
    const fs::path directory = patch.Directory().Path();
    e2e::WriteSmallArchive(directory);
    const std::map<std::string, Bytes> before = Snapshot(directory);
    {
        testsupport::CBackgroundProcess holder(
            testsupport::OwnExecutableDirectory() / testsupport::ExecutableFileName("lockholder"), directory);
        ASSERT_TRUE(holder.Started());
        ASSERT_EQ(holder.ReadLine(), "held");
        ExpectPrinted(patch.Run(), HELD);
        EXPECT_TRUE(Snapshot(directory) == before) << "the archive changed while it was held";
        EXPECT_EQ(holder.Finish("\n"), 0);
    }
    ExpectPrinted(patch.Run(), GrowingSuccess());
    EXPECT_GT(fs::file_size(directory / "DATA1.RKV"), before.at("DATA1.RKV").size());
}

#ifndef _WIN32
// Two runs started together: one applies the patch and the other is refused, or they run one after
// the other, which leaves the same archive, since the second then rewrites every entry in place.
TEST(ArchiveLock, RunsStartedTogetherLeaveTheArchiveOfOneRun) {
    CPatchDirectory reference;
    reference.InstallPatcher(GrowingContainer);
    e2e::WriteSmallArchive(reference.Directory().Path());
    ExpectPrinted(reference.Run(), GrowingSuccess());
    const std::map<std::string, Bytes> expected = Snapshot(reference.Directory().Path());

    CPatchDirectory patch;
    patch.InstallPatcher(GrowingContainer);
    for (int trial = 0; trial < 30; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        e2e::WriteSmallArchive(patch.Directory().Path());
        testsupport::ProcessResult results[2];
        std::thread other([&] { results[1] = patch.Run(); });
        results[0] = patch.Run();
        other.join();

        int applied = 0;
        for (const testsupport::ProcessResult& result : results) {
            const bool succeeded = result.standardOutput == GrowingSuccess() + e2e::PROMPT;
            EXPECT_TRUE(succeeded || result.standardOutput == HELD + e2e::PROMPT) << result.standardOutput;
            applied += succeeded ? 1 : 0;
        }
        EXPECT_GE(applied, 1);
        ASSERT_TRUE(Snapshot(patch.Directory().Path()) == expected) << "the archive differs from one run's";
    }
}
#endif

} // namespace
