// plan keeps nothing per record beyond a few bytes for the run's lines, which it prints after the
// totals: its peak of allocated memory on a patch of a million records stays within the record
// table's size above its peak on a patch of one, in every output form. Every allocation of this
// test program is counted, so it is a program of its own.

#include "container/PatchContainer.h"
#include "filesystem/NativePath.h"
#include "tests/tools/ArchiveSets.h"
#include "tests/tools/ToolRun.h"
#include "tools/patchtool/Patchtool.h"
#include "tools/patchtool/commandline/Verb.h"
#include "tools/patchtool/text/Utf8.h"

#include "NativeFileSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <new>
#include <ostream>

namespace {

std::atomic<long long> allocated{0};
std::atomic<long long> peak{0};

void* Counted(std::size_t size) {
    void* block = std::malloc(std::max<std::size_t>(size, 1));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    const long long now = allocated += static_cast<long long>(malloc_usable_size(block));
    for (long long high = peak; now > high && !peak.compare_exchange_weak(high, now);) {
    }
    return block;
}

void Uncounted(void* block) {
    if (block != nullptr) {
        allocated -= static_cast<long long>(malloc_usable_size(block));
        std::free(block);
    }
}

} // namespace

void* operator new(std::size_t size) {
    return Counted(size);
}
void* operator new[](std::size_t size) {
    return Counted(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    void* block = std::malloc(std::max<std::size_t>(size, 1));
    if (block != nullptr) {
        const long long now = allocated += static_cast<long long>(malloc_usable_size(block));
        for (long long high = peak; now > high && !peak.compare_exchange_weak(high, now);) {
        }
    }
    return block;
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* block) noexcept {
    Uncounted(block);
}
void operator delete[](void* block) noexcept {
    Uncounted(block);
}
void operator delete(void* block, std::size_t) noexcept {
    Uncounted(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    Uncounted(block);
}

namespace {

using namespace tooltest;

constexpr std::uint32_t RECORDS = 1000000;

// Standard output that keeps nothing, so only the plan's own memory counts.
class CDiscardingSink : public CTextSink {
public:
    void Write(std::string_view) override {}
};

// The most memory patchtool held at once above what it held before, running `arguments` in this
// process.
long long PeakAbove(const std::vector<std::string>& arguments, int& status) {
    std::vector<std::wstring> wide;
    for (const std::string& argument : arguments) {
        wide.push_back(FromUtf8(argument).value());
    }
    CNativeFileSystem fileSystem;
    CDiscardingSink out, err;
    ToolContext context{fileSystem, out, err,
                        FromNativePath(testsupport::OwnExecutableDirectory() / "patchtool")};
    const long long before = allocated;
    peak = before;
    status = RunPatchtool(wide, context);
    return peak - before;
}

struct FormCase {
    const char* name;
    std::vector<std::string> options;
};

void PrintTo(const FormCase& form, std::ostream* out) {
    *out << form.name;
}

const FormCase FORMS[] = {{"Table", {}}, {"Json", {"--json"}}, {"Transcript", {"--transcript"}}};

class PlanMemory : public ::testing::TestWithParam<FormCase> {
protected:
    static void SetUpTestSuite() {
        small = new e2e::CPatchDirectory;
        small->InstallPatcher(Container({{0, Pattern(1, 1)}}));
        WriteArchive(small->Directory().Path(), 1207);
        // Every record rewrites entry 0 in its slot.
        large = new e2e::CPatchDirectory;
        large->InstallPatcher([](std::uint64_t executableSize) {
            CContainerWriter writer(executableSize);
            const Bytes payload = Pattern(1, 1);
            for (std::uint32_t i = 0; i < RECORDS; ++i) {
                writer.AddPayload(0, payload);
            }
            return writer.Finish();
        });
        WriteArchive(large->Directory().Path(), 1207);
    }
    static void TearDownTestSuite() {
        delete small;
        delete large;
    }

    static e2e::CPatchDirectory* small;
    static e2e::CPatchDirectory* large;
};

e2e::CPatchDirectory* PlanMemory::small = nullptr;
e2e::CPatchDirectory* PlanMemory::large = nullptr;

TEST_P(PlanMemory, StaysWithinTheRecordTableAtAMillionRecords) {
    const auto peakOf = [&](const e2e::CPatchDirectory& patch) {
        std::vector<std::string> arguments = {
            "plan", Arg(patch.Directory() / testsupport::ExecutableFileName("patcher")),
            Arg(patch.Directory().Path())};
        arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
        int status = -1;
        const long long bytes = PeakAbove(arguments, status);
        EXPECT_EQ(status, EXIT_OK) << "the plan did not succeed";
        return bytes;
    };
    const long long one = peakOf(*small);
    const long long million = peakOf(*large);
    const long long table = static_cast<long long>(RECORDS) * static_cast<long long>(sizeof(PatchRecord));
    std::printf("plan %s: at most %lld bytes held for one record, %lld for %u records (their table: %lld)\n",
                GetParam().name, one, million, RECORDS, table);
    // The table, and the lines' five bytes a record; the lines as text would take 27 more.
    EXPECT_LT(million - one, table + table / 2);
}

INSTANTIATE_TEST_SUITE_P(Forms, PlanMemory, ::testing::ValuesIn(FORMS),
                         [](const ::testing::TestParamInfo<FormCase>& param) { return param.param.name; });

} // namespace
