// Runs the real patcher: each case copies the built executable into a fresh directory, appends a
// container to the copy, starts it there with one line on standard input and compares everything it
// prints, the closing prompt included, and what it left on disk.

#include "tests/e2e/PatchDirectory.h"
#include "tests/support/ScratchFiles.h"
#include "tools/containerwriter/ContainerWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using e2e::CPatchDirectory;
using e2e::ExpectPrinted;
using e2e::Names;
using e2e::Snapshot;
using testsupport::Bytes;

const std::string NO_ARCHIVE = "Can't open DATA1.RKV\n";

constexpr std::uint32_t INDEX_ENTRY_COUNT = 1207;
constexpr std::uint64_t INDEX_RECORD_SIZE = 32;
// Every entry of the test archive has a slot of this many bytes in the data file.
constexpr std::uint64_t ENTRY_SPACING = 64;
constexpr std::uint64_t LOOSE_HEADER_SIZE = 2048;

Bytes Pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    return bytes;
}

void SetSignature(PatchTrailer& trailer, const char (&text)[9]) {
    std::memcpy(trailer.signature, text, sizeof(trailer.signature));
}

// Builds the container to append to an executable of the given size; empty appends nothing.
using ContainerBuilder = Bytes (*)(std::uint64_t executableSize);

// Containers that the reader refuses, or accepts without a usable archive beside the patcher.

struct RunCase {
    const char* name;
    ContainerBuilder container;
    std::string expected; // everything before the prompt
    // Files to put beside the patcher before it runs: name and contents.
    std::vector<std::pair<const char*, Bytes>> files = {};
};

Bytes OneRecordContainer(std::uint64_t executableSize, void (*edit)(PatchTrailer&, const CContainerWriter&)) {
    CContainerWriter writer(executableSize);
    writer.AddPayload(3, Pattern(40, 1));
    PatchTrailer trailer = writer.DefaultTrailer();
    edit(trailer, writer);
    return writer.Finish(trailer);
}

Bytes SoundContainer(std::uint64_t executableSize) {
    CContainerWriter writer(executableSize);
    writer.AddPayload(3, Pattern(40, 1));
    writer.AddPayload(7, Pattern(100, 2));
    return writer.Finish();
}

Bytes EmptyContainer(std::uint64_t executableSize) {
    return CContainerWriter(executableSize).Finish();
}

const std::vector<RunCase> RUN_CASES = {
    {"NoContainer", [](std::uint64_t) { return Bytes{}; }, "Can't find patch data\n"},
    {"SignatureDiffersInCase",
     [](std::uint64_t size) {
         return OneRecordContainer(
             size, [](PatchTrailer& t, const CContainerWriter&) { SetSignature(t, "PATChDAT"); });
     },
     "Can't find patch data\n"},
    {"SignatureEndsInZero",
     [](std::uint64_t size) {
         return OneRecordContainer(size,
                                   [](PatchTrailer& t, const CContainerWriter&) { t.signature[7] = '\0'; });
     },
     "Can't find patch data\n"},
    {"SignatureHoldsZero",
     [](std::uint64_t size) {
         return OneRecordContainer(size,
                                   [](PatchTrailer& t, const CContainerWriter&) { t.signature[3] = '\0'; });
     },
     "Can't find patch data\n"},
    {"VersionZero",
     [](std::uint64_t size) {
         return OneRecordContainer(size, [](PatchTrailer& t, const CContainerWriter&) { t.version = 0; });
     },
     "Can't read patch header\n"},
    {"VersionTwo",
     [](std::uint64_t size) {
         return OneRecordContainer(size, [](PatchTrailer& t, const CContainerWriter&) { t.version = 2; });
     },
     "Can't read patch header\n"},
    {"TablePastEndByOneByte",
     [](std::uint64_t size) {
         return OneRecordContainer(size, [](PatchTrailer& t, const CContainerWriter& w) {
             t.recordOffset = static_cast<std::uint32_t>(w.EndPosition() - sizeof(PatchRecord) + 1);
         });
     },
     "Can't read patch info\n"},
    // Tables of 2^28 records or more cannot be read, however they are placed.
    {"RecordCountAtLimit",
     [](std::uint64_t size) {
         return OneRecordContainer(
             size, [](PatchTrailer& t, const CContainerWriter&) { t.recordCount = 0x10000000; });
     },
     "Can't read patch info\n"},
    {"RecordCountLargest",
     [](std::uint64_t size) {
         return OneRecordContainer(
             size, [](PatchTrailer& t, const CContainerWriter&) { t.recordCount = 0xFFFFFFFF; });
     },
     "Can't read patch info\n"},
    {"EmptyTableWithoutArchive", EmptyContainer, NO_ARCHIVE},
    {"SoundRecordsWithoutArchive", SoundContainer, NO_ARCHIVE},
    {"ZeroSizeRecordsWithoutArchive",
     [](std::uint64_t size) {
         CContainerWriter writer(size);
         writer.AddRecord({0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0});
         writer.AddRecord({3, 0, 0, 0});
         return writer.Finish();
     },
     NO_ARCHIVE},
    {"TableInsideTrailerWithoutArchive",
     [](std::uint64_t size) {
         return OneRecordContainer(size, [](PatchTrailer& t, const CContainerWriter& w) {
             t.recordOffset = static_cast<std::uint32_t>(w.EndPosition() - sizeof(PatchTrailer));
             t.recordCount = 1;
         });
     },
     NO_ARCHIVE},
    {"ReservedFieldsHoldAnything",
     [](std::uint64_t size) {
         CContainerWriter writer(size);
         writer.Record(writer.AddPayload(3, Pattern(40, 1))).reserved = 0xFFFFFFFF;
         PatchTrailer trailer = writer.DefaultTrailer();
         trailer.reserved = 0xDEADBEEF;
         return writer.Finish(trailer);
     },
     NO_ARCHIVE},
    // The message names the data file whichever of the two files is at fault.
    {"IndexMissing", SoundContainer, NO_ARCHIVE, {{"DATA1.RKV", Pattern(4096, 3)}}},
    {"IndexOneRecordShort",
     SoundContainer,
     NO_ARCHIVE,
     {{"DATA0.RKV", Bytes((INDEX_ENTRY_COUNT - 1) * INDEX_RECORD_SIZE)}, {"DATA1.RKV", Pattern(4096, 3)}}},
};

void PrintTo(const RunCase& run, std::ostream* out) {
    *out << run.name;
}

class CPatcherRun : public testing::TestWithParam<RunCase> {};

// Nothing on these paths may write, so the directory must be exactly as it was.
TEST_P(CPatcherRun, PrintsMessageAndChangesNothing) {
    const RunCase& run = GetParam();
    CPatchDirectory patch;
    patch.InstallPatcher(run.container);
    for (const auto& [name, contents] : run.files) {
        testsupport::WriteFileBytes(patch.Directory() / name, contents);
    }
    const std::map<std::string, Bytes> before = Snapshot(patch.Directory().Path());

    ExpectPrinted(patch.Run(), run.expected);
    EXPECT_TRUE(Snapshot(patch.Directory().Path()) == before) << "the patch directory changed";
}

INSTANTIATE_TEST_SUITE_P(Container, CPatcherRun, testing::ValuesIn(RUN_CASES),
                         [](const testing::TestParamInfo<RunCase>& caseInfo) {
                             return std::string(caseInfo.param.name);
                         });

// Containers applied to a valid archive of 1207 entries.

struct ArchiveCase {
    const char* name;
    ContainerBuilder container;
    std::string expected;
    // Entries whose bytes the run must have replaced; every other entry keeps its own.
    std::map<std::uint32_t, Bytes> replacedEntries = {};
    // Loose resource files under "res" that exist before the run, and the payload each must hold
    // afterwards (empty: untouched).
    std::map<std::string, Bytes> looseFiles = {};
};

Bytes OriginalEntry(std::uint32_t entry) {
    return Pattern(20 + entry % 13, static_cast<std::uint8_t>(entry));
}

Bytes OriginalLooseFile() {
    return Pattern(LOOSE_HEADER_SIZE + 128, 9);
}

// Writes an index of plain entries, entry i at i * ENTRY_SPACING, and the data file holding them.
void WriteArchive(const fs::path& directory) {
    Bytes index;
    Bytes data(INDEX_ENTRY_COUNT * ENTRY_SPACING);
    for (std::uint32_t entry = 0; entry < INDEX_ENTRY_COUNT; ++entry) {
        const Bytes bytes = OriginalEntry(entry);
        const std::uint64_t record[4] = {entry * ENTRY_SPACING, bytes.size(), bytes.size(), 0};
        const auto* raw = reinterpret_cast<const std::uint8_t*>(record);
        index.insert(index.end(), raw, raw + sizeof(record));
        std::copy(bytes.begin(), bytes.end(),
                  data.begin() + static_cast<std::ptrdiff_t>(entry * ENTRY_SPACING));
    }
    testsupport::WriteFileBytes(directory / "DATA0.RKV", index);
    testsupport::WriteFileBytes(directory / "DATA1.RKV", data);
}

Bytes Slice(const Bytes& bytes, std::uint64_t offset, std::uint64_t size) {
    const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
    return Bytes(first, first + static_cast<std::ptrdiff_t>(size));
}

// The bytes of one entry as the archive on disk describes them, or nothing if its record points
// outside the data file.
std::optional<Bytes> EntryBytes(const Bytes& index, const Bytes& data, std::uint32_t entry) {
    std::uint64_t record[4];
    std::memcpy(record, index.data() + entry * INDEX_RECORD_SIZE, sizeof(record));
    const std::uint64_t offset = record[0];
    const std::uint64_t size = record[1];
    if (offset > data.size() || size > data.size() - offset) {
        return std::nullopt;
    }
    return Slice(data, offset, size);
}

void ExpectArchiveHolds(const fs::path& directory, const std::map<std::uint32_t, Bytes>& replaced) {
    const Bytes index = testsupport::ReadFileBytes(directory / "DATA0.RKV");
    const Bytes data = testsupport::ReadFileBytes(directory / "DATA1.RKV");
    ASSERT_EQ(index.size(), INDEX_ENTRY_COUNT * INDEX_RECORD_SIZE);
    for (std::uint32_t entry = 0; entry < INDEX_ENTRY_COUNT; ++entry) {
        const auto found = replaced.find(entry);
        EXPECT_EQ(EntryBytes(index, data, entry),
                  found != replaced.end() ? found->second : OriginalEntry(entry))
            << "entry " << entry;
    }
}

void ExpectLooseFileHolds(const fs::path& file, const Bytes& payload) {
    const Bytes contents = testsupport::ReadFileBytes(file);
    if (payload.empty()) {
        EXPECT_EQ(contents, OriginalLooseFile()) << file;
        return;
    }
    const std::uint64_t padded = (payload.size() + 127) / 128 * 128;
    ASSERT_EQ(contents.size(), LOOSE_HEADER_SIZE + padded) << file;
    EXPECT_EQ(Slice(contents, LOOSE_HEADER_SIZE, payload.size()), payload) << file;
}

const std::vector<ArchiveCase> ARCHIVE_CASES = {
    {"TwoSoundRecords",
     SoundContainer,
     "Processing patch 3\nDone\nProcessing patch 7\nDone\nSuccess!\n",
     {{3, Pattern(40, 1)}, {7, Pattern(100, 2)}}},
    // Records before the unreadable payload stay applied.
    {"SecondPayloadPastEnd",
     [](std::uint64_t size) {
         CContainerWriter writer(size);
         writer.AddPayload(3, Pattern(40, 1));
         writer.AddPayload(7, Pattern(100, 2));
         PatchRecord& second = writer.Record(1);
         second.dataOffset = static_cast<std::uint32_t>(writer.EndPosition() - second.dataSize + 1);
         return writer.Finish();
     },
     "Processing patch 3\nDone\nProcessing patch 7\nCan't read patch data\n",
     {{3, Pattern(40, 1)}}},
    {"LargestPayloadSize",
     [](std::uint64_t size) {
         CContainerWriter writer(size);
         writer.Record(writer.AddPayload(5, Pattern(40, 1))).dataSize = 0xFFFFFFFF;
         return writer.Finish();
     },
     "Processing patch 5\nCan't read patch data\n"},
    {"LargestEntryNumberRefused",
     [](std::uint64_t size) {
         CContainerWriter writer(size);
         writer.AddPayload(0xFFFFFFFF, Pattern(40, 1));
         return writer.Finish();
     },
     "Processing patch 4294967295\nFailed\nPatches failed: 1\n"},
    // 2715 is the first number past the loose files; a refused record does not stop the run.
    {"RefusedEntryThenSoundOne",
     [](std::uint64_t size) {
         CContainerWriter writer(size);
         writer.AddPayload(2715, Pattern(40, 1));
         writer.AddPayload(3, Pattern(33, 4));
         return writer.Finish();
     },
     "Processing patch 2715\nFailed\nProcessing patch 3\nDone\nPatches failed: 1\n",
     {{3, Pattern(33, 4)}}},
    {"EmptyTable", EmptyContainer, "Success!\n"},
    {"ZeroSizeRecordsAreSkipped",
     [](std::uint64_t size) {
         CContainerWriter writer(size);
         writer.AddRecord({0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0});
         writer.AddRecord({3, 0, 0, 0});
         return writer.Finish();
     },
     "Success!\n"},
    // One record read from the trailer head: entry = version 1, payload = one byte at the head's
    // own position, holding the low byte of that version.
    {"TableInsideTrailer",
     [](std::uint64_t size) {
         CContainerWriter writer(size);
         PatchTrailer trailer = writer.DefaultTrailer();
         trailer.recordOffset = static_cast<std::uint32_t>(writer.EndPosition() - sizeof(PatchTrailer));
         trailer.recordCount = 1;
         return writer.Finish(trailer);
     },
     "Processing patch 1\nDone\nSuccess!\n",
     {{1, Bytes{0x01}}}},
    {"LooseResourceFile",
     [](std::uint64_t size) {
         CContainerWriter writer(size);
         writer.AddPayload(INDEX_ENTRY_COUNT + 1, Pattern(300, 5));
         return writer.Finish();
     },
     "Processing patch 1208\nDone\nSuccess!\n",
     {},
     {{"D00001.bin", Pattern(300, 5)}, {"D00000.bin", {}}}},
    // Loose files are only overwritten, never created.
    {"LooseResourceFileMissing",
     [](std::uint64_t size) {
         CContainerWriter writer(size);
         writer.AddPayload(2714, Pattern(300, 5));
         return writer.Finish();
     },
     "Processing patch 2714\nFailed\nPatches failed: 1\n",
     {},
     {{"D00001.bin", {}}}},
};

void PrintTo(const ArchiveCase& run, std::ostream* out) {
    *out << run.name;
}

class CPatcherRunOnArchive : public testing::TestWithParam<ArchiveCase> {};

TEST_P(CPatcherRunOnArchive, PrintsProgressAndReplacesEntries) {
    const ArchiveCase& run = GetParam();
    CPatchDirectory patch;
    patch.InstallPatcher(run.container);
    const fs::path directory = patch.Directory().Path();
    WriteArchive(directory);
    if (!run.looseFiles.empty()) {
        fs::create_directory(directory / "res");
    }
    for (const auto& [name, payload] : run.looseFiles) {
        testsupport::WriteFileBytes(directory / "res" / name, OriginalLooseFile());
    }
    const std::set<std::string> before = Names(Snapshot(directory));

    ExpectPrinted(patch.Run(), run.expected);

    ExpectArchiveHolds(directory, run.replacedEntries);
    for (const auto& [name, payload] : run.looseFiles) {
        ExpectLooseFileHolds(directory / "res" / name, payload);
    }
    EXPECT_EQ(Names(Snapshot(directory)), before) << "files were created or removed";
}

INSTANTIATE_TEST_SUITE_P(Archive, CPatcherRunOnArchive, testing::ValuesIn(ARCHIVE_CASES),
                         [](const testing::TestParamInfo<ArchiveCase>& caseInfo) {
                             return std::string(caseInfo.param.name);
                         });

// A payload of a few MiB written in place: whether it comes through the kept buffer or from the
// patch file as it lies there, where the bytes behind it are the next payload's, the zero fill of a
// slot it shrinks within must be zeros all the same.
TEST(PatcherRunLargePayload, InPlaceWithinItsSlotLeavesZeroFill) {
    constexpr std::uint64_t oldSize = (4u << 20) + 100; // a slot of 4 MiB + 128
    constexpr std::uint64_t slot = (oldSize + 31) / 32 * 32;
    const Bytes payload = Pattern((4u << 20) + 97, 3); // the same slot: written in place
    const Bytes next(200, 0xAB);
    CPatchDirectory patch;
    patch.InstallPatcher([&](std::uint64_t size) {
        CContainerWriter writer(size);
        writer.AddPayload(5, payload);
        writer.AddPayload(6, next);
        return writer.Finish();
    });
    const fs::path directory = patch.Directory().Path();
    Bytes index(INDEX_ENTRY_COUNT * INDEX_RECORD_SIZE, 0);
    const std::uint64_t records[2][4] = {{0, oldSize, oldSize, 0}, {slot, 40, 40, 0}};
    std::memcpy(index.data() + 5 * INDEX_RECORD_SIZE, records, sizeof(records));
    testsupport::WriteFileBytes(directory / "DATA0.RKV", index);
    testsupport::WriteFileBytes(directory / "DATA1.RKV", Bytes(slot + 64, 0xEE));

    ExpectPrinted(patch.Run(), "Processing patch 5\nDone\nProcessing patch 6\nDone\nSuccess!\n");
    const Bytes data = testsupport::ReadFileBytes(directory / "DATA1.RKV");
    ASSERT_GE(data.size(), slot);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), data.begin()));
    EXPECT_EQ(Bytes(data.begin() + static_cast<std::ptrdiff_t>(payload.size()),
                    data.begin() + static_cast<std::ptrdiff_t>(slot)),
              Bytes(slot - payload.size(), 0))
        << "the fill behind the payload";
}

} // namespace
