// Writes that really fall short, staged with the kernel's file-size limit in a child process, and
// archive files that are not regular files. Each case checks what every file holds afterwards, byte
// for byte.

#include "ArchiveFixture.h"
#include "NativeFileSystem.h"

#include "archive/LooseResourceFile.h"

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <ostream>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The archive's files go through the platform's own file system, which holds no state.
CNativeFileSystem fileSystem;

// Runs `body` in a child whose writes stop at byte `limit` of any file (RLIM_INFINITY: nowhere): a write
// there falls short (SIGXFSZ is ignored) instead of ending the process. The child is ended after a few
// seconds, so a call that blocks fails the case. Gives the child's exit code.
int RunInChild(rlim_t limit, const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        alarm(10);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit fileSize{limit, limit};
        _exit(setrlimit(RLIMIT_FSIZE, &fileSize) == 0 ? body() : 100);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

enum ChildResult {
    kAsExpected = 0,
    kOpenFailed = 10,
    kReplaceSucceeded = 11,
    kRecordWrong = 12,
    kReasonWrong = 13,
};

// In the child: open, replace, and require a failed write with the limit's reason, and the given
// in-memory record.
int ReplaceExpectingFailure(std::uint32_t entryNumber, const Bytes& payload, std::size_t recordIndex,
                            const ArchiveEntry& expectedRecord) {
    CDataArchive archive(fileSystem);
    if (!archive.Open()) {
        return kOpenFailed;
    }
    const ReplaceResult replaced =
        archive.ReplaceEntry(entryNumber, payload.data(), static_cast<std::uint32_t>(payload.size()));
    if (replaced) {
        return kReplaceSucceeded;
    }
    if (replaced.Error().kind != ReplaceFailureKind::Failed ||
        replaced.Error().reason != std::errc::file_too_large) {
        return kReasonWrong;
    }
    return archive.GetEntries()[recordIndex] == expectedRecord ? kAsExpected : kRecordWrong;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t to) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

constexpr std::size_t kDataEnd = 1207 * 128;

TEST_F(ArchiveTest, PayloadCutShortAtTheEndLeavesRecordAndIndexAlone) {
    const auto entries = SampleEntries(1207);
    MakeArchive(entries);
    const Bytes data = ReadFileBytes("DATA1.RKV");
    const Bytes payload = Pattern(129, 0xC0); // larger slot: moves to the end

    EXPECT_EQ(RunInChild(kDataEnd + 50, [&] { return ReplaceExpectingFailure(5, payload, 5, entries[5]); }),
              kAsExpected);
    EXPECT_EQ(ReadFileBytes("DATA1.RKV"), Concat({data, Slice(payload, 0, 50)}));
    EXPECT_EQ(ReadFileBytes("DATA0.RKV"), IndexBytes(entries));
}

TEST_F(ArchiveTest, PayloadCutShortInPlaceOverwritesOnlyPartOfTheOldBytes) {
    const auto entries = SampleEntries(1207);
    MakeArchive(entries);
    const Bytes data = ReadFileBytes("DATA1.RKV");
    const Bytes payload = Pattern(120, 0xC1); // same slot: in place at 640

    EXPECT_EQ(RunInChild(640 + 60, [&] { return ReplaceExpectingFailure(5, payload, 5, entries[5]); }),
              kAsExpected);
    EXPECT_EQ(ReadFileBytes("DATA1.RKV"),
              Concat({Slice(data, 0, 640), Slice(payload, 0, 60), Slice(data, 700, data.size())}));
    EXPECT_EQ(ReadFileBytes("DATA0.RKV"), IndexBytes(entries));
}

TEST_F(ArchiveTest, FillCutShortLeavesRecordAndIndexAlone) {
    const auto entries = SampleEntries(1207);
    MakeArchive(entries);
    const Bytes data = ReadFileBytes("DATA1.RKV");
    const Bytes payload = Pattern(129, 0xC2); // 31 bytes of fill follow

    EXPECT_EQ(
        RunInChild(kDataEnd + 129 + 10, [&] { return ReplaceExpectingFailure(5, payload, 5, entries[5]); }),
        kAsExpected);
    EXPECT_EQ(ReadFileBytes("DATA1.RKV"), Concat({data, payload, Bytes(10, 0)}));
    EXPECT_EQ(ReadFileBytes("DATA0.RKV"), IndexBytes(entries));
}

TEST_F(ArchiveTest, IndexRecordCutShortKeepsTheNewRecordInMemory) {
    // Entry 1206 lies at the start of a small data file, its record at the end of the index, so a
    // limit between the two lets the data through and cuts the record.
    std::vector<ArchiveEntry> entries(1207, ArchiveEntry{0, 0, 0, 0});
    entries[1206] = ArchiveEntry{0, 100, 100, 0};
    WriteFileBytes("DATA0.RKV", IndexBytes(entries));
    WriteFileBytes("DATA1.RKV", Pattern(128, 0x01));
    const Bytes payload = Pattern(120, 0xC3);
    const ArchiveEntry replaced{0, 120, 120, 0};

    EXPECT_EQ(RunInChild(38592 + 8, [&] { return ReplaceExpectingFailure(1206, payload, 1206, replaced); }),
              kAsExpected);
    EXPECT_EQ(ReadFileBytes("DATA1.RKV"), Concat({payload, Bytes(8, 0)}));
    auto partly = entries;
    partly[1206].offset = replaced.offset; // only the first 8 bytes of the record arrived
    EXPECT_EQ(ReadFileBytes("DATA0.RKV"), IndexBytes(partly));
    EXPECT_EQ(EntriesOf(ReadFileBytes("DATA0.RKV"))[1206].size, 100u);
}

struct LooseFaultCase {
    const char* name;
    std::uint32_t payloadSize;
    rlim_t limit;
};

void PrintTo(const LooseFaultCase& c, std::ostream* out) {
    *out << c.name;
}

class LooseFileFault : public ArchiveTest, public ::testing::WithParamInterface<LooseFaultCase> {};

// Whatever write falls short, the file keeps its length and its bytes past what was written.
TEST_P(LooseFileFault, ShortWriteLeavesTheRestOfTheOldFile) {
    const LooseFaultCase& c = GetParam();
    const auto entries = SampleEntries(1207);
    MakeArchive(entries);
    const Bytes old = Pattern(10000, 0x5A);
    MakeLooseFile(8, old);
    const Bytes payload = Pattern(c.payloadSize, 0xD0);

    EXPECT_EQ(RunInChild(c.limit, [&] { return ReplaceExpectingFailure(1207 + 8, payload, 0, entries[0]); }),
              kAsExpected);

    LooseFileHeader header;
    ASSERT_TRUE(BuildLooseFileHeader(c.payloadSize, header));
    const Bytes headerBytes(reinterpret_cast<const std::uint8_t*>(&header),
                            reinterpret_cast<const std::uint8_t*>(&header) + sizeof(header));
    const Bytes intended = Concat({headerBytes, payload, Bytes(128 - c.payloadSize % 128, 0)});
    EXPECT_EQ(ReadFileBytes(LoosePath(8)),
              Concat({Slice(intended, 0, c.limit), Slice(old, c.limit, old.size())}));
}

INSTANTIATE_TEST_SUITE_P(Archive, LooseFileFault,
                         ::testing::Values(LooseFaultCase{"Header", 5000, 1000},
                                           LooseFaultCase{"Payload", 5000, 2048 + 10},
                                           LooseFaultCase{"ZeroFill", 1, 2048 + 1 + 5}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// A loose file that is not a regular file fails its record at once: a device would take the payload
// without keeping it, and a named pipe would block the run for ever.
// With the zero fill in the caller's slack, a payload and its fill go out in one write; wherever
// the limit cuts that write, the file holds what the two writes would have left.
struct SlackFaultCase {
    const char* name;
    std::uint32_t entryNumber; // 5: moves to the end of the data file; 1207 + 8: loose file 8
    std::uint32_t payloadSize;
    rlim_t limit;
};

void PrintTo(const SlackFaultCase& c, std::ostream* out) {
    *out << c.name;
}

class SlackFault : public ArchiveTest, public ::testing::WithParamInterface<SlackFaultCase> {};

TEST_P(SlackFault, ShortWriteLeavesWhatSeparateWritesWould) {
    const SlackFaultCase& c = GetParam();
    const auto entries = SampleEntries(1207);
    MakeArchive(entries);
    const Bytes data = ReadFileBytes("DATA1.RKV");
    const Bytes old = Pattern(10000, 0x5A);
    MakeLooseFile(8, old);
    constexpr std::uint32_t slack = 128;
    const Bytes payload = Pattern(c.payloadSize, 0xE0);
    const Bytes withSlack = Concat({payload, Bytes(slack, 0)});

    EXPECT_EQ(
        RunInChild(c.limit,
                   [&] {
                       CDataArchive archive(fileSystem);
                       if (!archive.Open()) {
                           return int{kOpenFailed};
                       }
                       if (archive.ReplaceEntry(c.entryNumber, withSlack.data(), c.payloadSize, slack)) {
                           return int{kReplaceSucceeded};
                       }
                       return archive.GetEntries() == entries ? int{kAsExpected} : int{kRecordWrong};
                   }),
        kAsExpected);

    EXPECT_EQ(ReadFileBytes("DATA0.RKV"), IndexBytes(entries));
    if (c.entryNumber < 1207) {
        const Bytes intended = Concat({payload, Bytes(31, 0)});
        EXPECT_EQ(ReadFileBytes("DATA1.RKV"), Concat({data, Slice(intended, 0, c.limit - kDataEnd)}));
        EXPECT_EQ(ReadFileBytes(LoosePath(8)), old);
        return;
    }
    LooseFileHeader header;
    ASSERT_TRUE(BuildLooseFileHeader(c.payloadSize, header));
    const Bytes headerBytes(reinterpret_cast<const std::uint8_t*>(&header),
                            reinterpret_cast<const std::uint8_t*>(&header) + sizeof(header));
    const Bytes intended = Concat({headerBytes, payload, Bytes(128 - c.payloadSize % 128, 0)});
    EXPECT_EQ(ReadFileBytes(LoosePath(8)),
              Concat({Slice(intended, 0, c.limit), Slice(old, c.limit, old.size())}));
    EXPECT_EQ(ReadFileBytes("DATA1.RKV"), data);
}

INSTANTIATE_TEST_SUITE_P(Archive, SlackFault,
                         ::testing::Values(SlackFaultCase{"DataPayload", 5, 129, kDataEnd + 50},
                                           SlackFaultCase{"DataFill", 5, 129, kDataEnd + 129 + 10},
                                           SlackFaultCase{"LoosePayload", 1207 + 8, 5000, 2048 + 10},
                                           SlackFaultCase{"LooseFill", 1207 + 8, 5000, 2048 + 5000 + 5}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(ArchiveTest, LooseFileThatIsNotRegularFailsItsRecord) {
    MakeArchive(SampleEntries(1207));
    std::filesystem::create_directory("res");
    std::filesystem::create_symlink("/dev/null", LoosePath(1));
    std::filesystem::create_symlink("/dev/zero", LoosePath(2));
    ASSERT_EQ(mkfifo(LoosePath(3).c_str(), 0600), 0);
    const Bytes payload = Pattern(300, 1);
    for (const std::uint32_t resource : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "resource " << resource);
        EXPECT_EQ(RunInChild(RLIM_INFINITY,
                             [&] {
                                 CDataArchive archive(fileSystem);
                                 return archive.Open() &&
                                                !archive.ReplaceEntry(1207 + resource, payload.data(), 300)
                                            ? kAsExpected
                                            : kReplaceSucceeded;
                             }),
                  kAsExpected);
    }
    EXPECT_EQ(std::filesystem::status(LoosePath(3)).type(), std::filesystem::file_type::fifo);
}

// Only regular files make an archive: a data file that is a device or a named pipe would take every
// payload as written and keep none of it.
TEST_F(ArchiveTest, DataFileThatIsNotRegularIsRefused) {
    const auto entries = SampleEntries(1207);
    WriteFileBytes("DATA0.RKV", IndexBytes(entries));
    for (const bool isPipe : {false, true}) {
        SCOPED_TRACE(isPipe ? "named pipe" : "link to /dev/zero");
        std::filesystem::remove("DATA1.RKV");
        if (isPipe) {
            ASSERT_EQ(mkfifo("DATA1.RKV", 0600), 0);
        } else {
            std::filesystem::create_symlink("/dev/zero", "DATA1.RKV");
        }
        CDataArchive archive(fileSystem);
        EXPECT_FALSE(archive.Open());
    }
    EXPECT_EQ(ReadFileBytes("DATA0.RKV"), IndexBytes(entries));
}

} // namespace

namespace {

// A payload of 4 GiB - 1 bytes whose 31 bytes of zero slack would carry its 1 byte of fill: the
// payload and fill together do not fit one transfer, so they must not be sent as one. The bytes are
// an untouched reservation, and a file-size limit stops the write early, so no gigabytes move.
TEST_F(ArchiveTest, PayloadOfFourGigabytesLessOneNeverBecomesAnEmptyWrite) {
    auto entries = SampleEntries(1207);
    entries[5] = ArchiveEntry{0, 0xFFFFFFF0, 0xFFFFFFF0, 0}; // slot 4 GiB, as the payload's: in place
    MakeArchive(entries);
    const Bytes index = ReadFileBytes("DATA0.RKV");
    const std::size_t length = std::size_t{0xFFFFFFFF} + 31;
    void* reservation = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(reservation, MAP_FAILED);

    const int result = RunInChild(kDataEnd + 64, [&] {
        CDataArchive archive(fileSystem);
        if (!archive.Open()) {
            return int{kOpenFailed};
        }
        return archive.ReplaceEntry(5, reservation, 0xFFFFFFFF, 31) ? int{kReplaceSucceeded}
                                                                    : int{kAsExpected};
    });
    munmap(reservation, length);
    EXPECT_EQ(result, kAsExpected);
    EXPECT_EQ(ReadFileBytes("DATA0.RKV"), index) << "no record may be written for a payload that was not";
}

} // namespace
