// The calls a replacement makes, as the fault-injecting file system records them: where each write
// lands and what is left alone.

#include "FaultScenario.h"

#include <functional>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

using namespace faulttest;

namespace {

// Every file of the archive goes through the fault-injecting file system.
CFaultFileSystem fileSystem;

std::vector<FaultCall> CallsOn(const wchar_t* file, FaultOperation operation) {
    std::vector<FaultCall> found;
    for (const FaultCall& call : faultfs::Calls()) {
        if (EndsWith(call.path, file) && call.operation == operation) {
            found.push_back(call);
        }
    }
    return found;
}

// Runs one replacement on an open archive and records its calls.
bool RecordReplacement(CDataArchive& archive, std::uint32_t entryNumber, const void* payload,
                       std::uint32_t size) {
    faultfs::Reset();
    faultfs::StartCounting();
    const bool installed = static_cast<bool>(archive.ReplaceEntry(entryNumber, payload, size));
    faultfs::StopCounting();
    return installed;
}

struct PatternCase {
    const char* name;
    std::uint64_t packing;
    std::uint32_t payloadSize;
    std::size_t position;
    std::uint32_t slot;
    bool writesRecord;
};

void PrintTo(const PatternCase& c, std::ostream* out) {
    *out << c.name;
}

class CallPattern : public ArchiveTest, public ::testing::WithParamInterface<PatternCase> {};

TEST_P(CallPattern, PayloadAndFillGoToTheSlotAndTheRecordToItsPlace) {
    const PatternCase& c = GetParam();
    auto entries = SampleEntries(1207);
    entries[kEntry].packing = c.packing;
    MakeArchive(entries);
    const Bytes payload = Pattern(c.payloadSize, 0x42);
    CDataArchive archive(fileSystem);
    ASSERT_TRUE(archive.Open());
    ASSERT_TRUE(RecordReplacement(archive, kEntry, payload.data(), c.payloadSize));

    // The data file's writes follow each other from the slot's start to its end and nowhere else.
    std::int64_t next = static_cast<std::int64_t>(c.position);
    for (const FaultCall& write : CallsOn(L"DATA1.RKV", FaultOperation::Write)) {
        EXPECT_EQ(write.position, next);
        EXPECT_EQ(write.moved, write.size);
        next += write.size;
    }
    EXPECT_EQ(next, static_cast<std::int64_t>(c.position + c.slot));

    // The index: one 32-byte write at the entry's record, or none when the record stays.
    const std::vector<FaultCall> indexWrites = CallsOn(L"DATA0.RKV", FaultOperation::Write);
    if (c.writesRecord) {
        ASSERT_EQ(indexWrites.size(), 1u);
        EXPECT_EQ(indexWrites[0].position, static_cast<std::int64_t>(kEntry * 32));
        EXPECT_EQ(indexWrites[0].size, 32u);
    } else {
        EXPECT_TRUE(indexWrites.empty());
    }
    // Nothing is opened: the archive's two files serve every replacement.
    EXPECT_TRUE(CallsOn(L"", FaultOperation::Open).empty());
}

INSTANTIATE_TEST_SUITE_P(Replacement, CallPattern,
                         ::testing::Values(PatternCase{"InPlace", 0, 120, 128 * kEntry, 128, true},
                                           PatternCase{"InPlaceSameLength", 0, 100, 128 * kEntry, 100, false},
                                           PatternCase{"Appended", 0, 129, kDataEnd, 160, true},
                                           PatternCase{"Packed", 1, 100, kDataEnd, 128, true}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(ArchiveTest, RefusedEntryNumberMakesNoFileOperation) {
    MakeArchive(SampleEntries(1366));
    const Bytes payload = Pattern(100, 1);
    CDataArchive archive(fileSystem);
    ASSERT_TRUE(archive.Open());
    for (const std::uint32_t number : {2715u, 4294967295u}) {
        EXPECT_FALSE(RecordReplacement(archive, number, payload.data(), 100)) << number;
        EXPECT_TRUE(faultfs::Calls().empty()) << number;
    }
}

TEST_F(ArchiveTest, LooseFileIsOpenedOnceAndWrittenFromItsStart) {
    MakeArchive(SampleEntries(1207));
    MakeLooseFile(kResource, Pattern(100, 1));
    const Bytes payload = Pattern(5000, 2);
    CDataArchive archive(fileSystem);
    ASSERT_TRUE(archive.Open());
    ASSERT_TRUE(RecordReplacement(archive, 1207 + kResource, payload.data(), 5000));

    ASSERT_EQ(CallsOn(L"", FaultOperation::Open).size(), 1u);
    std::int64_t next = 0;
    for (const FaultCall& write : CallsOn(L"D00008.bin", FaultOperation::Write)) {
        EXPECT_EQ(write.position, next);
        next += write.size;
    }
    EXPECT_EQ(next, 2048 + 5000 + 120);
    // The loose-file path leaves the archive's own files alone.
    for (const FaultCall& call : faultfs::Calls()) {
        EXPECT_TRUE(EndsWith(call.path, L"D00008.bin"));
    }
}

struct UntoldEndCase {
    const char* name;
    std::size_t dataSize; // the data file's true length
    bool installed;       // the payload goes in, at that end
};

void PrintTo(const UntoldEndCase& c, std::ostream* out) {
    *out << c.name;
}

class UntoldEnd : public ArchiveTest, public ::testing::WithParamInterface<UntoldEndCase> {};

// Every size and position query fails and answers 0, as it can on Windows or a failing file
// system, while moving the position works. An end of 0 is then taken only from a file with no byte
// before it: believing it of a file that has bytes would record the payload at the start of the
// data file, over entry 0.
TEST_P(UntoldEnd, IsBelievedOnlyOfAnEmptyDataFile) {
    const UntoldEndCase& c = GetParam();
    const auto entries = SampleEntries(1207);
    MakeArchive(entries);
    WriteFileBytes("DATA1.RKV", Pattern(c.dataSize, 0x11));
    const Bytes dataBefore = ReadFileBytes("DATA1.RKV");
    const Bytes indexBefore = ReadFileBytes("DATA0.RKV");
    CDataArchive archive(fileSystem);
    ASSERT_TRUE(archive.Open());
    const Bytes payload = Pattern(129, 0x42); // a longer slot: the payload moves to the end

    faultfs::Reset();
    faultfs::FailEach(FaultOperation::Size);
    faultfs::FailEach(FaultOperation::Tell);
    faultfs::StartCounting();
    const bool installed = static_cast<bool>(archive.ReplaceEntry(kEntry, payload.data(), 129));
    faultfs::StopCounting();

    ASSERT_EQ(installed, c.installed);
    auto expectedEntries = entries;
    Bytes expectedData = dataBefore;
    if (c.installed) {
        expectedEntries[kEntry] = ArchiveEntry{c.dataSize, 129, 129, 0};
        expectedData.insert(expectedData.end(), payload.begin(), payload.end());
        expectedData.resize(expectedData.size() + 31, 0);
    }
    EXPECT_EQ(archive.GetEntries(), expectedEntries);
    EXPECT_EQ(ReadFileBytes("DATA1.RKV"), expectedData);
    EXPECT_EQ(ReadFileBytes("DATA0.RKV"), c.installed ? IndexBytes(expectedEntries) : indexBefore);
    if (!c.installed) {
        EXPECT_TRUE(CallsOn(L"DATA1.RKV", FaultOperation::Write).empty()) << "a write was made";
    }
}

INSTANTIATE_TEST_SUITE_P(Replacement, UntoldEnd,
                         ::testing::Values(UntoldEndCase{"DataFileWithBytesRefuses", kDataEnd, false},
                                           UntoldEndCase{"EmptyDataFileTakesThePayloadAtZero", 0, true}),
                         [](const auto& param) { return std::string(param.param.name); });

// A reservation of address space that no one may read: a payload this long that the archive
// touched would end the test.
class CUntouchableBuffer {
public:
    explicit CUntouchableBuffer(std::size_t bytes) : size(bytes) {
#ifdef _WIN32
        address = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
#else
        address = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (address == MAP_FAILED) {
            address = nullptr;
        }
#endif
    }
    ~CUntouchableBuffer() {
#ifdef _WIN32
        VirtualFree(address, 0, MEM_RELEASE);
#else
        munmap(address, size);
#endif
    }
    CUntouchableBuffer(const CUntouchableBuffer&) = delete;
    CUntouchableBuffer& operator=(const CUntouchableBuffer&) = delete;
    const void* Data() const {
        return address;
    }

private:
    std::size_t size;
    void* address = nullptr;
};

// An empty entry's slot is 0 bytes long. A payload of 0xFFFFFFE1 bytes or more has a slot of 4 GiB,
// which 32-bit arithmetic would wrap to 0 as well and so write over the empty slot's offset.
TEST_F(ArchiveTest, PayloadNearFourGigabytesForAnEmptyEntryGoesToTheEnd) {
    auto entries = SampleEntries(1207);
    entries[kEntry] = ArchiveEntry{640, 0, 0, 0};
    MakeArchive(entries);
    const CUntouchableBuffer payload(0xFFFFFFFFu);
    ASSERT_NE(payload.Data(), nullptr);
    CDataArchive archive(fileSystem);
    ASSERT_TRUE(archive.Open());
    for (const std::uint32_t size : {0xFFFFFFE1u, 0xFFFFFFFFu}) {
        faultfs::Reset();
        faultfs::FailEach(FaultOperation::Write); // nothing moves, and the payload is never read
        faultfs::StartCounting();
        EXPECT_FALSE(archive.ReplaceEntry(kEntry, payload.Data(), size));
        faultfs::StopCounting();
        const std::vector<FaultCall> writes = CallsOn(L"DATA1.RKV", FaultOperation::Write);
        ASSERT_EQ(writes.size(), 1u) << size;
        EXPECT_EQ(writes[0].position, static_cast<std::int64_t>(kDataEnd)) << size;
        EXPECT_EQ(writes[0].size, size);
    }
    EXPECT_EQ(archive.GetEntries()[kEntry], entries[kEntry]);
}

} // namespace

// Look-ups of names take no number, so a countdown over a verb never lands on one; each kind of
// them still fails when asked to, as a name the system cannot tell.
TEST_F(ArchiveTest, NameLookUpsTakeNoNumberAndFailOnlyByKind) {
    MakeArchive(SampleEntries(1207));
    faultfs::Reset();
    faultfs::StartCounting();
    EXPECT_EQ(fileSystem.QueryFileStatus(L"DATA0.RKV", true).type, FileType::File);
    EXPECT_TRUE(fileSystem.QueryFileIdentity(L"DATA0.RKV"));
    EXPECT_TRUE(fileSystem.ResolvePath(L"DATA0.RKV"));
    EXPECT_EQ(faultfs::OperationCount(), 0u);
    EXPECT_TRUE(faultfs::Calls().empty());

    faultfs::FailEach(FaultOperation::Status);
    faultfs::FailEach(FaultOperation::Identity);
    faultfs::FailEach(FaultOperation::Resolve);
    const FileStatus failed = fileSystem.QueryFileStatus(L"DATA0.RKV", true);
    EXPECT_EQ(failed.type, FileType::Missing);
    EXPECT_TRUE(failed.error);
    EXPECT_FALSE(fileSystem.QueryFileIdentity(L"DATA0.RKV"));
    EXPECT_FALSE(fileSystem.ResolvePath(L"DATA0.RKV"));
    EXPECT_FALSE(fileSystem.AbsolutePath(L"DATA0.RKV"));
    EXPECT_EQ(faultfs::FaultsInjected(), 4u);
    faultfs::Reset();
}

// A failure that the wrapper injects, or passes on from the platform after recording it, reaches the
// caller with the duty to look at it: a caller who drops one unasked is caught in a debug build, as
// it would be on the platform's own file system.
TEST_F(ArchiveTest, AFailureThroughTheWrapperStillMustBeLookedAt) {
#ifdef NDEBUG
    GTEST_SKIP() << "a release build keeps no record of whether a failure was looked at";
#endif
    MakeArchive(SampleEntries(3));
    const std::vector<std::pair<const char*, std::function<void()>>> drops = {
        {"an injected removal", [] { static_cast<void>(fileSystem.RemoveFile(L"DATA1.RKV")); }},
        {"an injected folder sync", [] { static_cast<void>(fileSystem.SyncDirectory(L"")); }},
        {"an injected listing", [] { static_cast<void>(fileSystem.ListDirectory(L"")); }},
        {"an injected move", [] { static_cast<void>(fileSystem.MoveIfNameFree(L"DATA1.RKV", L"moved")); }},
        {"the platform's refused open",
         [] { static_cast<void>(fileSystem.OpenFile(L"missing", FILE_MODE_READ)); }},
    };
    for (const auto& [name, drop] : drops) {
        EXPECT_DEATH(
            {
                faultfs::Reset();
                faultfs::StartCounting();
                for (const FaultOperation operation : {FaultOperation::Remove, FaultOperation::SyncDirectory,
                                                       FaultOperation::List, FaultOperation::Rename}) {
                    faultfs::FailEach(operation);
                }
                drop();
            },
            "a failure was dropped without being looked at")
            << name;
    }
    faultfs::Reset();
}
