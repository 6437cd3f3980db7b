/*
 * Builds pairs of small archives on disk, diffs them, and checks what the diff yields. One table
 * holds pairs a patch can express: the payloads are packed into a real patcher, which is run on a
 * second copy of the original, and the result must read like the modified archive. The other table
 * holds pairs that must be refused, and there nothing is patched. Both start from a case's
 * original, change a copy of it, and write the two side by side in a scratch directory before
 * diffing.
 */
#include "tests/e2e/PatchDirectory.h"
#include "tests/tools/ArchiveFolder.h"
#include "tools/containerwriter/ContainerWriter.h"
#include "tools/patchtool/ArchiveDiff.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using archivefolder::ArchiveFolder;
using archivefolder::Bytes;
using archivefolder::Filler;
namespace fs = std::filesystem;

// Twelve entries of varied lengths, each in a slot of its own, entry 4 packed; three loose files.
ArchiveFolder Sample(std::size_t count = ARCHIVE_SHORT_ENTRY_COUNT) {
    ArchiveFolder folder(count);
    for (std::size_t i = 0; i < 12; ++i) {
        // Lengths run from 40 to 293 bytes. The packing value of entry 4 only marks its record:
        // the bytes stored are plain filler like the others.
        folder.Append(i, Filler(40 + 23 * i, static_cast<std::uint8_t>(i)), i == 4 ? 1 : 0);
    }
    // Loose files share one numbering with the entries in a patch: resource r is payload 1207 + r,
    // so these three are 1207 to 1209 in the expected lists.
    for (std::uint32_t r = 0; r < 3; ++r) {
        folder.Loose(r, Filler(300 + 50 * r, static_cast<std::uint8_t>(100 + r)));
    }
    return folder;
}

struct PairCase {
    std::string name;
    std::function<ArchiveFolder()> original;
    // Receives a copy of the original, so whatever it leaves alone is identical on both sides.
    std::function<void(ArchiveFolder&)> modify;
    std::vector<std::uint32_t> entryNumbers; // the payloads the diff takes, in order
};

// Keeps order and duplicates, so comparing the result also checks the sequence in which the diff
// lists its payloads.
std::vector<std::uint32_t> EntryNumbers(const std::vector<DiffPayload>& payloads) {
    std::vector<std::uint32_t> numbers;
    for (const DiffPayload& payload : payloads) {
        numbers.push_back(payload.entryNumber);
    }
    return numbers;
}

// The patch that carries the payloads, read from MODIFIED the way the tool reads them.
Bytes PatchContainer(std::uint64_t executableSize, const std::wstring& modified,
                     const std::vector<DiffPayload>& payloads) {
    CContainerWriter writer(executableSize);
    CDiffPayloadReader reader(modified);
    for (const DiffPayload& payload : payloads) {
        Bytes bytes(payload.size);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. After a failed read the container is still built, but the test is
        // marked failed.
        EXPECT_TRUE(reader.Read(payload, 0, bytes.data(), payload.size)) << payload.entryNumber;
        writer.AddPayload(payload.entryNumber, bytes);
    }
    return writer.Finish();
}

TEST(ArchiveDiff, PatchMakesTheOriginalReadAsTheModified) {
    const PairCase cases[] = {
        {"same length, new bytes",
         [] { return Sample(); },
         [](ArchiveFolder& f) { f.Place(3, f.entries[3].offset, Filler(f.entries[3].size, 77)); },
         {3}},
        {"grown and shrunk entries moved by MODIFIED",
         [] { return Sample(); },
         [](ArchiveFolder& f) {
             // Entry 7 grows from 201 to 500 bytes and entry 2 shrinks from 86 to 20. They are
             // appended as 7, 2 but expected as 2, 7: payloads follow entry numbers, not positions
             // in the data file.
             f.Append(7, Filler(500, 8));
             f.Append(2, Filler(20, 9));
         },
         {2, 7}},
        {"packed original rewritten plain, packed original with its bytes kept",
         [] { return Sample(); },
         [](ArchiveFolder& f) {
             f.Append(4, Filler(f.entries[4].size, 200));
             // Only the packing field of entry 5 changes. Its stored bytes stay equal, so the
             // expected list leaves it out.
             f.entries[5].packing = 3;
         },
         {4}},
        {"loose payload changed, others kept",
         [] { return Sample(); },
         [](ArchiveFolder& f) { f.Loose(1, Filler(70000, 5)); },
         {1208}},
        {"malformed loose file in ORIGINAL",
         [] { return Sample().LooseRaw(2, Filler(100, 1)); },
         [](ArchiveFolder& f) { f.Loose(2, Filler(10, 2)); },
         {1209}},
        {"long layout: last reachable entry and first loose file",
         [] {
             // Entry 1300 lies past the numbers a patch can give an entry, but it is the same on
             // both sides, so it must not cause a refusal.
             return Sample(ARCHIVE_LONG_ENTRY_COUNT).Append(1206, Filler(64, 1)).Append(1300, Filler(64, 2));
         },
         [](ArchiveFolder& f) {
             f.Append(1206, Filler(90, 3));
             f.Loose(0, Filler(5, 4));
         },
         {1206, 1207}},
        {"MODIFIED laid out anew, several changes",
         [] { return Sample(); },
         [](ArchiveFolder& f) {
             ArchiveFolder fresh;
             // The test comes before the decrement, so the unsigned index visits 11 down to 0 and
             // stops without wrapping. Reversing the order moves the entries while keeping their
             // bytes, which shows that a new offset alone is no change.
             for (std::size_t i = 12; i-- > 0;) { // the same entries in reverse order
                 fresh.Append(i, Filler(40 + 23 * i, static_cast<std::uint8_t>(i)), i == 4 ? 1 : 0);
             }
             // Entry 20 is an empty record in the original, so this also covers filling an entry
             // that held nothing.
             fresh.Append(0, Filler(41, 50)).Append(11, Filler(1000, 51)).Append(20, Filler(3, 52));
             // A fresh folder has no loose files, and one missing from MODIFIED would get the pair
             // refused.
             fresh.looseFiles = f.looseFiles;
             fresh.Loose(0, Filler(1, 53));
             f = fresh;
         },
         {0, 11, 20, 1207}},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::CScratchDirectory scratch;
        const ArchiveFolder original = c.original();
        ArchiveFolder modified = original;
        c.modify(modified);
        original.Write(scratch / "original");
        modified.Write(scratch / "modified");

        const ArchiveDiffResult diff = DiffArchives(
            (scratch / "original").wstring(), (scratch / "modified").wstring(), {"ORIGINAL", "MODIFIED"});
        // An assertion that fails here leaves the whole test, so the cases after it do not run.
        ASSERT_EQ(diff.error, "");
        ASSERT_EQ(diff.refusals, std::vector<std::string>{});
        EXPECT_EQ(EntryNumbers(diff.payloads), c.entryNumbers);

        e2e::CPatchDirectory patch;
        // The patcher changes the set it runs on, so it gets its own copy of the original.
        original.Write(patch.Directory().Path());
        // The container depends on the executable's size, which is known only once the patcher is
        // being installed, hence the callback.
        patch.InstallPatcher([&](std::uint64_t size) {
            return PatchContainer(size, (scratch / "modified").wstring(), diff.payloads);
        });
        const testsupport::ProcessResult run = patch.Run();
        ASSERT_TRUE(run.started);
        EXPECT_NE(run.standardOutput.find("Success!"), std::string::npos) << run.standardOutput;
        // Compares stored bytes and loose payloads, not the files themselves: the patcher may
        // place an entry at another offset than MODIFIED does, and packing values are not
        // compared.
        EXPECT_TRUE(archivefolder::ReadArchive(patch.Directory().Path()) ==
                    archivefolder::ReadArchive(scratch / "modified"));
    }
}

TEST(ArchiveDiff, RefusesWhatThePatcherCannotExpress) {
    // Each pair breaks one rule. In the last, entry 1 begins at byte 100, right behind entry 0, so
    // writing 101 bytes in place would overwrite its first byte; Place is used there because
    // Append would pad the slot to 32 bytes.
    const PairCase cases[] = {
        {"index layouts differ",
         [] { return Sample(); },
         [](ArchiveFolder& f) { f = Sample(ARCHIVE_LONG_ENTRY_COUNT); },
         {}},
        {"changed entry packed in MODIFIED",
         [] { return Sample(); },
         [](ArchiveFolder& f) { f.Append(6, Filler(10, 1), 2); },
         {}},
        {"long layout entry past the patch numbers",
         [] { return Sample(ARCHIVE_LONG_ENTRY_COUNT); },
         [](ArchiveFolder& f) { f.Append(1207, Filler(10, 1)); },
         {}},
        {"empty modified entry",
         [] { return Sample(); },
         [](ArchiveFolder& f) { f.entries[9] = ArchiveEntry{}; },
         {}},
        {"loose file in MODIFIED only",
         [] { return Sample(); },
         [](ArchiveFolder& f) { f.Loose(40, Filler(10, 1)); },
         {}},
        {"loose file in ORIGINAL only",
         [] { return Sample(); },
         [](ArchiveFolder& f) { f.looseFiles.erase(2); },
         {}},
        {"loose payload over the chunk limit",
         [] { return Sample(); },
         [](ArchiveFolder& f) {
             LooseFileHeader header{};
             BuildLooseFileHeader(LOOSE_CHUNK_LIMIT * LOOSE_CHUNK_SIZE, header);
             // The header is built for the largest size allowed, then raised by one byte to step
             // just over the limit.
             header.totalSize += 1;
             // The file is the header alone: the excessive size is stated in it, with no payload
             // behind it.
             Bytes file(sizeof(header));
             std::memcpy(file.data(), &header, sizeof(header));
             f.LooseRaw(0, file);
         },
         {}},
        {"empty loose payload", [] { return Sample(); }, [](ArchiveFolder& f) { f.Loose(1, {}); }, {}},
        {"record outside the data file",
         [] { return Sample(); },
         [](ArchiveFolder& f) { f.entries[8].offset = f.data.size() - 10; },
         {}},
        {"in-place write over the next entry",
         [] { return ArchiveFolder().Place(0, 0, Filler(100, 1)).Place(1, 100, Filler(50, 2)); },
         [](ArchiveFolder& f) { f.Place(0, 200, Filler(101, 3)); },
         {}},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::CScratchDirectory scratch;
        const ArchiveFolder original = c.original();
        ArchiveFolder modified = original;
        c.modify(modified);
        original.Write(scratch / "original");
        modified.Write(scratch / "modified");
        const ArchiveDiffResult diff = DiffArchives(
            (scratch / "original").wstring(), (scratch / "modified").wstring(), {"ORIGINAL", "MODIFIED"});
        // A refusal is reported apart from an error: both archives could be read, yet no patch can
        // express the difference.
        EXPECT_EQ(diff.error, "");
        // Exactly one refusal also shows that the unchanged entries and files raise none, and it
        // guards the access to the first element below.
        ASSERT_EQ(diff.refusals.size(), 1u);
        std::printf("%s\n", diff.refusals[0].c_str());
    }
}

} // namespace
