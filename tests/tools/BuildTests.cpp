// patchtool build: what it refuses, each with its status and message and nothing left behind, and
// the patch it writes, read back record by record.

#include "tests/support/CaseName.h"
#include "tests/support/ScratchFiles.h"
#include "tests/tools/JsonOutput.h"
#include "tests/tools/ToolRun.h"
#include "tools/containerwriter/ContainerLayout.h"
#include "tools/containerwriter/ContainerWriter.h"
#include "tools/patchtool/engines/Crc32.h"
#include "tools/patchtool/text/TextFormat.h"

#include "NativeFileSystem.h"
#include "container/ContainerReader.h"
#include "filesystem/NativePath.h"
#include "filesystem/SystemError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::Bytes;
using testsupport::CScratchDirectory;
using tooltest::Arg;
using tooltest::Listing;
using tooltest::RunTool;

// 507 chunks of 262,144 bytes are 132,907,008 bytes, the most a loose file holds. The refusal case
// adds one byte, which gives the 132,907,009 its message quotes.
constexpr std::uint64_t LOOSE_LIMIT = 507ull * 0x40000;

// Byte i is seed + 13 * i, cut to eight bits: Pattern(5, 4) is 4, 17, 30, 43, 56. Because 13 is
// odd, the bytes repeat only after 256, so data shifted by a few bytes compares unequal, and
// different seeds keep the payloads of one test apart.
Bytes Pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 13);
    }
    return bytes;
}

// A file of `size` bytes that takes no room on the disk.
fs::path Sparse(const fs::path& path, std::uint64_t size) {
    // The file has to exist before resize_file can lengthen it. The added length reads as zeros,
    // so the cases can ask for payloads of 2 or 4 GiB without writing them.
    testsupport::WriteFileBytes(path, {});
    fs::resize_file(path, size);
    return path;
}

fs::path Write(const fs::path& path, const Bytes& bytes) {
    testsupport::WriteFileBytes(path, bytes);
    return path;
}

// Spells a path as the tool's messages do, in single quotes, so expected texts can be put together
// from paths in the scratch folder.
std::string Quoted(const fs::path& path) {
    return "'" + Arg(path) + "'";
}

// The 64 bytes are the length of a DOS header. With that many present, the four bytes at 0x3C that
// WithoutPeChecksum reads next lie inside the file.
bool IsPe(const Bytes& bytes) {
    return bytes.size() >= 64 && bytes[0] == 'M' && bytes[1] == 'Z';
}

// `bytes` with a PE file's checksum field zeroed (a patch carries its own checksum); other files
// as they are.
Bytes WithoutPeChecksum(Bytes bytes) {
    // Works on its own copy, as the argument comes by value. The number at 0x3C says where the PE
    // signature starts; 4 bytes of signature and 20 of file header come before the optional
    // header, whose checksum stands at offset 64 in both the 32-bit and the 64-bit form.
    if (IsPe(bytes)) {
        std::uint32_t peHeader = 0;
        std::memcpy(&peHeader, bytes.data() + 0x3C, sizeof(peHeader));
        std::fill_n(bytes.begin() + peHeader + 24 + 64, 4, 0);
    }
    return bytes;
}

// Opens of one file fail, as they do for a file the user may not read.
class CUnreadableFileSystem : public CNativeFileSystem {
public:
    // The path is kept in the wide form that OpenFile receives, and the two are compared as plain
    // strings. A case must therefore name the file just as the tool will open it.
    explicit CUnreadableFileSystem(fs::path unreadable) : path(FromNativePath(unreadable)) {}
    ErrorOr<std::unique_ptr<CAbstractFile>> OpenFile(const wchar_t* name, std::uint32_t flags) override {
        // A null name is passed on, since comparing a std::wstring with a null pointer is
        // undefined.
        if (name != nullptr && path == name) {
            // The error code is empty, so there is no system reason to print. The "unreadable
            // payload" case expects the message for exactly that, "the file system refused it".
            return std::error_code();
        }
        return CNativeFileSystem::OpenFile(name, flags);
    }

private:
    std::wstring path;
};

// A scratch folder of the test's own.
class CFolder {
public:
    fs::path Path(const std::string& name) const {
        // Names are taken as UTF-8. Going through u8string keeps Windows from reading the narrow
        // string in its own code page.
        return scratch / fs::path(std::u8string(name.begin(), name.end()));
    }
    // The patch's name: a Windows build writes a Windows patch.
    fs::path Out() const { return Path(testsupport::ExecutableFileName("out")); }
    const fs::path& Root() const { return scratch.Path(); }

private:
    CScratchDirectory scratch;
};

// GoogleTest makes a new fixture object for each test, so each gets a scratch folder of its own,
// and the test bodies can call Path, Out and Root directly.
class BuildTest : public ::testing::Test, public CFolder {};

// One build that must be refused. The setup runs inside the test, not when the list of cases is
// made, because its paths depend on that test's scratch folder. The message it gives needs to be
// only a part of what the tool prints.
struct RefusalCase {
    const char* name;
    // Makes the files the case needs in the scratch folder; gives the arguments and the message.
    std::function<std::pair<std::vector<std::string>, std::string>(const CFolder& test)> setUp;
    bool usage = false; // a usage error, which names the verb; else a failure of the work
    // Where the tool looks for its patcher when no --patcher is given. An absolute path is used as
    // it stands; a relative one is taken inside the scratch folder, which is how a case gets a
    // tool with no patcher beside it.
    fs::path toolDirectory = testsupport::OwnExecutableDirectory();
    bool unreadablePayload = false; // opens of p.bin fail
};

// "build" and the arguments.
std::vector<std::string> BuildArguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"build"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
}

// The lambdas capture by copy because they are stored in the cases and run long after this
// function has returned; a reference to `out`, `payload` or `limits` would dangle by then.
std::vector<RefusalCase> BuildRefusals() {
    using Setup = std::pair<std::vector<std::string>, std::string>;
    const auto out = [](const CFolder& t) { return Arg(t.Out()); };
    // Writes p.bin anew at each call and gives its path. Calling it several times in one case is
    // harmless, since the same bytes land in the same file.
    const auto payload = [](const CFolder& t) { return Write(t.Path("p.bin"), Pattern(100, 1)); };
    const std::string limits = "entries run from 0 to 2714";
    return {
        {"entry past the loose files",
         [=](const CFolder& t) {
             // 2715 is the first number past the last entry. It reads as a good number, so the
             // refusal is a failure of the work and not a usage error.
             return Setup{{"-o", out(t), "2715=" + Arg(payload(t))},
                          "'2715=" + Arg(payload(t)) + "': entry 2715 is refused by every archive; " +
                              limits};
         }},
        {"entry far out",
         [=](const CFolder& t) {
             return Setup{{"-o", out(t), "99999=" + Arg(payload(t))},
                          "entry 99999 is refused by every archive"};
         }},
        {"entry past 32 bits",
         [=](const CFolder& t) {
             // 4294967296 is 2^32. Cut to 32 bits it would become 0, a valid entry, so the parser
             // has to refuse it rather than wrap. Unlike 99999, it counts as a usage error.
             return Setup{{"-o", out(t), "4294967296=" + Arg(payload(t))},
                          "expected ENTRY=FILE with ENTRY a number from 0 to 2714, got '4294967296="};
         },
         true},
        {"no entry",
         [=](const CFolder& t) {
             return Setup{{"-o", out(t), Arg(payload(t))}, "expected ENTRY=FILE"};
         },
         true},
        {"no payload",
         [=](const CFolder& t) {
             return Setup{{"-o", out(t)}, "missing a payload"};
         },
         true},
        {"no output",
         [=](const CFolder& t) {
             return Setup{{"3=" + Arg(payload(t))}, "missing the output file"};
         },
         true},
        {"empty payload",
         [=](const CFolder& t) {
             const fs::path empty = Write(t.Path("empty.bin"), {});
             return Setup{{"-o", out(t), "3=" + Arg(empty)},
                          "'3=" + Arg(empty) + "': the payload " + Quoted(empty) +
                              " is empty, and an empty payload replaces nothing"};
         }},
        {"loose payload over 507 chunks",
         [=](const CFolder& t) {
             // Entry 1207 is the first loose file, D00000.bin, so the chunk limit applies to it.
             // The size is one byte over.
             const fs::path big = Sparse(t.Path("big.bin"), LOOSE_LIMIT + 1);
             return Setup{{"-o", out(t), "1207=" + Arg(big)},
                          "is 132,907,009 bytes, more than a loose file holds (507 chunks of 262,144 bytes)"};
         }},
        {"payload past 32 bits",
         [=](const CFolder& t) {
             // 2^32 bytes is one more than the largest size a 32-bit field holds.
             const fs::path huge = Sparse(t.Path("huge.bin"), std::uint64_t{1} << 32);
             return Setup{{"-o", out(t), "3=" + Arg(huge)},
                          "is 4,294,967,296 bytes; a payload holds at most 4,294,967,295"};
         }},
        {"positions past 32 bits",
         [=](const CFolder& t) {
             // Each payload of 2^31 bytes is allowed by itself, but the two together make 2^32
             // before the patcher's own bytes are counted. The message names the second one, the
             // payload that goes past the limit.
             const fs::path a = Sparse(t.Path("a.bin"), std::uint64_t{1} << 31);
             const fs::path b = Sparse(t.Path("b.bin"), std::uint64_t{1} << 31);
             return Setup{{"-o", out(t), "3=" + Arg(a), "5=" + Arg(b)},
                          "'5=" + Arg(b) + "': the patch would reach past 4 GiB"};
         }},
        {"missing payload",
         [=](const CFolder& t) {
             const fs::path missing = t.Path("missing.bin");
             // The system's wording differs between platforms, so the expected reason is taken
             // from asking about the same missing file here.
             std::error_code reason;
             [[maybe_unused]] const auto status = fs::status(missing, reason);
             return Setup{{"-o", out(t), "3=" + Arg(missing)},
                          "cannot read " + Quoted(missing) + ": " + SystemErrorText(reason)};
         }},
        {"payload that is a directory",
         [=](const CFolder& t) {
             fs::create_directory(t.Path("folder"));
             return Setup{{"-o", out(t), "3=" + Arg(t.Path("folder"))},
                          "cannot read " + Quoted(t.Path("folder")) + ": it is a directory, not a file"};
         }},
        {"unreadable payload",
         [=](const CFolder& t) {
             // p.bin exists and has a size; only opening it fails, through CUnreadableFileSystem.
             // This reaches the refusal after the one for a missing file.
             return Setup{{"-o", out(t), "3=" + Arg(payload(t))},
                          "cannot open " + Quoted(t.Path("p.bin")) + ": the file system refused it"};
         },
         false, testsupport::OwnExecutableDirectory(), true},
        {"patcher that is no executable",
         [=](const CFolder& t) {
             return Setup{{"-o", out(t), "--patcher", Arg(payload(t)), "3=" + Arg(payload(t))},
                          "the patcher " + Quoted(t.Path("p.bin")) + " is not an executable"};
         }},
        {"patcher of the wrong kind",
         [=](const CFolder& t) {
             // Only the first four bytes make this an ELF file; the rest is filler. The output's
             // .exe ending is what asks for a Windows patcher, so the case holds on either
             // platform.
             Bytes elf = Pattern(200, 3);
             // The literal is split because a hex escape takes in every hex digit that follows: in
             // one piece, the E of ELF would become part of the escape.
             std::memcpy(elf.data(),
                         "\x7F"
                         "ELF",
                         4);
             const fs::path linux = Write(t.Path("linux-patcher"), elf);
             return Setup{{"-o", Arg(t.Path("out.exe")), "--patcher", Arg(linux), "3=" + Arg(payload(t))},
                          "is a Linux executable (ELF), but " + Quoted(t.Path("out.exe")) +
                              " needs a Windows executable (PE)"};
         }},
        {"patcher that is a patch",
         [=](const CFolder& t) {
             // Makes a real patch by hand: a copy of the patcher with a container of one payload
             // appended. The writer is given the copy's size, the position at which its bytes then
             // start.
             const fs::path patch = t.Path(testsupport::ExecutableFileName("patch"));
             testsupport::CopyFile(tooltest::PatcherPath(), patch);
             CContainerWriter writer(fs::file_size(patch));
             writer.AddPayload(3, Pattern(10, 4));
             testsupport::AppendFileBytes(patch, writer.Finish());
             return Setup{{"-o", out(t), "--patcher", Arg(patch), "3=" + Arg(payload(t))},
                          "the patcher " + Quoted(patch) +
                              " already carries patch data; build from the plain patcher"};
         }},
        {"no patcher beside patchtool",
         [=](const CFolder& t) {
             // The folder "tool" is never created. The expected text stops after the colon because
             // the system's reason differs between platforms.
             return Setup{{"-o", out(t), "3=" + Arg(payload(t))},
                          "the patcher: cannot read " +
                              Quoted(t.Path("tool") / testsupport::ExecutableFileName("patcher")) + ": "};
         },
         false, "tool"},
        {"output that exists",
         [=](const CFolder& t) {
             // The old output is written during setup, so it is already in the listing taken
             // before the build and must still be there afterwards.
             Write(t.Out(), Pattern(5, 5));
             return Setup{{"-o", out(t), "3=" + Arg(payload(t))},
                          Quoted(t.Out()) + " already exists; give --force to replace it"};
         }},
        {"output that is a payload",
         [=](const CFolder& t) {
             // --force is given so that the refusal of an existing file does not come first; being
             // an input has to be enough to refuse.
             return Setup{{"-o", Arg(payload(t)), "--force", "3=" + Arg(payload(t))},
                          "refusing to write " + Quoted(t.Path("p.bin")) + ": it is also an input"};
         }},
        {"output that is the patcher",
         [=](const CFolder& t) {
             // The patcher is copied into the scratch folder, so a build that wrongly went ahead
             // would overwrite the copy and not the patcher the other tests use.
             const fs::path patcher = t.Path(testsupport::ExecutableFileName("patcher"));
             testsupport::CopyFile(tooltest::PatcherPath(), patcher);
             return Setup{{"-f", "-o", Arg(patcher), "--patcher", Arg(patcher), "3=" + Arg(payload(t))},
                          "refusing to write " + Quoted(patcher) + ": it is also an input"};
         }},
        {"output named like the data file",
         [=](const CFolder& t) {
             // The name is in lower case while the set's own file is DATA1.RKV: the comparison
             // must ignore case. No archive is present, so the name alone decides.
             return Setup{{"-o", Arg(t.Path("data1.rkv")), "3=" + Arg(payload(t))},
                          "refusing to write " + Quoted(t.Path("data1.rkv")) +
                              ": it is named like a file of an archive set"};
         }},
        {"output in the res folder of an archive",
         [=](const CFolder& t) {
             // An empty DATA0.RKV beside `res` is enough to make the folder count as an archive
             // set.
             Write(t.Path("DATA0.RKV"), {});
             fs::create_directory(t.Path("res"));
             return Setup{{"-o", Arg(t.Path("res") / "D00009.bin"), "3=" + Arg(payload(t))},
                          "lies in the res folder of an archive set"};
         }},
        {"output that is a directory",
         [=](const CFolder& t) {
             // --force replaces files only; a directory is refused even with it.
             fs::create_directory(t.Path("folder"));
             return Setup{{"--force", "-o", Arg(t.Path("folder")), "3=" + Arg(payload(t))},
                          "cannot write " + Quoted(t.Path("folder")) + ": it is a directory"};
         }},
        {"output in a missing folder",
         [=](const CFolder& t) {
             return Setup{{"-o", Arg(t.Path("missing") / "out"), "3=" + Arg(payload(t))},
                          "patchtool: cannot write " + Quoted(t.Path("missing") / "out") + ": "};
         }},
        {"list with a bad line",
         [=](const CFolder& t) {
             payload(t);
             const std::string text = "# payloads\n3 p.bin\n3=p.bin\n";
             const fs::path list = Write(t.Path("list.txt"), Bytes(text.begin(), text.end()));
             return Setup{
                 {"-o", out(t), "--list", Arg(list)},
                 Quoted(list) +
                     " line 3: expected 'ENTRY FILE' with ENTRY a number from 0 to 2714, got '3=p.bin'"};
         }},
        {"missing list",
         [=](const CFolder& t) {
             return Setup{{"-o", out(t), "--list", Arg(t.Path("list.txt"))},
                          "the list: cannot read " + Quoted(t.Path("list.txt"))};
         }},
    };
}

// GoogleTest finds this by argument-dependent lookup and prints the name of a failing case instead
// of the raw bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class BuildRefusal : public BuildTest, public ::testing::WithParamInterface<RefusalCase> {};

// Setup runs first, and the folder is listed only then, so the files a case makes are part of
// `before` and anything new after the build is the tool's doing. Arguments, file system and tool
// folder are all handed to RunTool.
TEST_P(BuildRefusal, RefusesWhatNoPatchCanCarryAndLeavesNothing) {
    const RefusalCase& c = GetParam();
    const CFolder folder;
    const auto [arguments, message] = c.setUp(folder);
    const std::vector<std::string> before = Listing(folder.Root());
    // Cases without an unreadable payload get "-", a path that no file of theirs has, so all their
    // opens go through to the real file system.
    CUnreadableFileSystem fileSystem(c.unreadablePayload ? folder.Path("p.bin") : fs::path("-"));
    const fs::path toolDirectory =
        c.toolDirectory.is_absolute() ? c.toolDirectory : folder.Path(c.toolDirectory.string());
    const auto result = RunTool(fileSystem, BuildArguments(arguments), toolDirectory);
    EXPECT_EQ(result.status, c.usage ? EXIT_USAGE : EXIT_FAILED);
    EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    // A usage error starts with the verb's name, a failure of the work with the program's name
    // alone. rfind from position 0 makes this a test of how the text starts.
    const std::string prefix = c.usage ? "patchtool build: " : "patchtool: ";
    EXPECT_EQ(result.err.rfind(prefix, 0), 0u) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(Listing(folder.Root()), before) << "a refused build left a file behind";
}

INSTANTIATE_TEST_SUITE_P(Build, BuildRefusal, ::testing::ValuesIn(BuildRefusals()),
                         [](const ::testing::TestParamInfo<RefusalCase>& param) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, and the case names hold spaces, so they go through CaseName.
                             return testsupport::CaseName(param.param.name);
                         });

// The sizes are all different, so a swapped or shifted payload shows in offsets as well as in
// bytes. The patch is checked in two ways: through ReadContainer, record by record, and through
// the full text that list prints.
TEST_F(BuildTest, WritesThePayloadsGivenInOrderAndListShowsExactlyThem) {
    fs::create_directory(Path("sub"));
    const Bytes a = Pattern(1000, 1), b = Pattern(70001, 2), c = Pattern(33, 3), d = Pattern(5, 4);
    Write(Path("a.bin"), a);
    Write(Path("sub") / "b.bin", b);
    Write(Path("sub") / "c.bin", c);
    Write(Path("d.bin"), d);
    // Comments, blank lines, a byte-order mark, CRLF line ends and names relative to the list.
    const std::string list =
        "\xEF\xBB\xBF# loose file first\r\n1207   b.bin\r\n\r\n  # entry 12 twice\n12 c.bin\n";
    Write(Path("sub") / "list.txt", Bytes(list.begin(), list.end()));

    // The list stands between two payload arguments here, to show that its place on the command
    // line does not change the order of the records.
    const auto built = RunTool({"build", "-o", Arg(Out()), "12=" + Arg(Path("a.bin")), "--list",
                                Arg(Path("sub") / "list.txt"), "0=" + Arg(Path("d.bin"))});
    ASSERT_EQ(built.status, 0) << built.err;
    const std::uint64_t patchSize = fs::file_size(Out());
    // The 1,000 bytes of a.bin are left out of the total: 5 + 70,001 + 33 = 70,039.
    EXPECT_EQ(built.out, "'" + Arg(Out()) + "': 3 payloads of 70,039 bytes, patch file " +
                             GroupedNumber(patchSize) + " bytes\n");
    EXPECT_EQ(built.err, "patchtool: warning: entry 12 is given twice, by '12=" + Arg(Path("a.bin")) +
                             "' and by " + Quoted(Path("sub") / "list.txt") +
                             " line 5; the later one is used\n");

    // The arguments come first, then the list; the earlier payload of entry 12 is not written.
    const Bytes patcher = testsupport::ReadFileBytes(tooltest::PatcherPath());
    const Bytes patch = testsupport::ReadFileBytes(Out());
    const std::uint64_t base = patcher.size();
    const struct {
        std::uint32_t entry;
        const Bytes& payload;
        // Payloads follow the patcher with no gaps: entry 0 at base, 1207 five bytes on, and 12 at
        // base + 5 + 70,001 = base + 70,006.
        std::uint64_t offset;
    } expected[] = {{0, d, base}, {1207, b, base + 5}, {12, c, base + 5 + 70001}};

    CNativeFileSystem fileSystem;
    const auto file = FileOrNull(fileSystem.OpenFile(FromNativePath(Out()).c_str(), FILE_MODE_READ));
    ASSERT_TRUE(file);
    PatchContainer container;
    ASSERT_EQ(ReadContainer(*file, container), ContainerStatus::Ready);
    ASSERT_EQ(container.RecordCount(), 3u);
    // The patcher must stand unchanged at the front of the patch, but for the PE checksum, which
    // is blanked on both sides.
    EXPECT_EQ(WithoutPeChecksum(Bytes(patch.begin(), patch.begin() + static_cast<std::ptrdiff_t>(base))),
              WithoutPeChecksum(patcher));
    EXPECT_EQ(patch.size() % PATCH_END_ALIGNMENT, 0u) << "a patch ends on the signature's boundary";
    std::string table;
    for (std::size_t i = 0; i < 3; ++i) {
        const PatchRecord& record = container.records[i];
        EXPECT_EQ(record.entryIndex, expected[i].entry);
        EXPECT_EQ(record.dataOffset, expected[i].offset);
        EXPECT_EQ(record.dataSize, expected[i].payload.size());
        // The payload's bytes are cut from the patch only when the record lies inside it.
        ASSERT_LE(record.dataOffset + record.dataSize, patch.size()) << "record " << i;
        EXPECT_EQ(
            Bytes(patch.begin() + record.dataOffset, patch.begin() + record.dataOffset + record.dataSize),
            expected[i].payload);
    }

    char crcs[3][9];
    for (std::size_t i = 0; i < 3; ++i) {
        // Eight hex digits and the closing zero fill the nine characters. The leading zeros must
        // stay, as list prints them.
        std::snprintf(crcs[i], sizeof(crcs[i]), "%08x",
                      Crc32(expected[i].payload.data(), expected[i].payload.size()));
    }
    const std::string offsets[] = {GroupedNumber(base), GroupedNumber(base + 5), GroupedNumber(base + 70006)};
    const auto listed = RunTool({"list", Arg(Out())});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // Right-aligns a number in its column. The width must not be less than the text, because the
    // subtraction is unsigned; 13 is enough for 4,294,967,295, the largest 32-bit offset.
    const auto pad = [](const std::string& s, std::size_t w) { return std::string(w - s.size(), ' ') + s; };
    // A Windows patch that build did not name shows the patcher's own name and version.
    const std::string named = tooltest::PatcherNamingLine();
    // Compares the whole text, so a changed column width or word fails here. The table offset is
    // the end of the last payload, base + 70,006 + 33 = base + 70,039.
    EXPECT_EQ(listed.out,
              "'" + Arg(Out()) + "': patch format version 1, 3 records, table at offset " +
                  GroupedNumber(base + 70039) + ", file " + GroupedNumber(patch.size()) + " bytes\n" + named +
                  "checksums: intact\n" +
                  "    #  entry  target                             size         offset  crc32\n" +
                  "    0      0  archive entry 0                       5  " + pad(offsets[0], 13) + "  " +
                  crcs[0] + "\n" + "    1   1207  loose file res\\D00000.bin        70,001  " +
                  pad(offsets[1], 13) + "  " + crcs[1] + "\n" +
                  "    2     12  archive entry 12                     33  " + pad(offsets[2], 13) + "  " +
                  crcs[2] + "\n");
    EXPECT_EQ(listed.err, "");
}

TEST_F(BuildTest, ForceReplacesAnOutputWhole) {
    // An old output much larger than the new payload: if its tail were kept, the size would show
    // it wherever the patcher itself is shorter.
    Write(Out(), Pattern(3'000'000, 9));
    Write(Path("p.bin"), Pattern(10, 1));
    const auto result = RunTool({"build", "--force", "-o", Arg(Out()), "3=" + Arg(Path("p.bin"))});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(fs::file_size(Out()) % PATCH_END_ALIGNMENT, 0u);
    // The 10-byte payload, the table and the padding together stay under 100 bytes.
    EXPECT_LT(fs::file_size(Out()), fs::file_size(tooltest::PatcherPath()) + 100);
    EXPECT_EQ(Listing(Root()), (std::vector<std::string>{Arg(Out().filename()), "p.bin"}));
}

// The name and version an author gives a Windows patch, as list shows them; refused for a patch
// that has no version information and for texts that do not fit the room the patcher keeps.
TEST_F(BuildTest, NamesAWindowsPatchInItsVersionInformation) {
    Write(Path("p.bin"), Pattern(10, 1));
    const std::string payload = "3=" + Arg(Path("p.bin"));
    const fs::path patch = Path(testsupport::ExecutableFileName("night-fix"));
    // The patcher's own bytes decide which half of the test runs, not the platform the test was
    // compiled for.
    const bool windows = IsPe(testsupport::ReadFileBytes(tooltest::PatcherPath()));
    const auto built = RunTool(
        {"build", "-o", Arg(patch), "--name", "Night Fix \u00e9t\u00e9", "--version", "2.10.3", payload});
    if (!windows) {
        // A Linux patcher has no version information: a patch for it cannot carry a name.
        EXPECT_EQ(built.status, EXIT_USAGE);
        EXPECT_NE(built.err.find("--name and --version go into a Windows patch's version information"),
                  std::string::npos)
            << built.err;
        EXPECT_EQ(Listing(Root()), std::vector<std::string>{"p.bin"});
        return;
    }
    ASSERT_EQ(built.status, 0) << built.err;
    const auto listed = RunTool({"list", "--json", Arg(patch)});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // One --name fills both the description and the product name, and one --version both version
    // texts. The original file name comes from the output's name, not from an option.
    const tooltest::Json expected = {{"fileDescription", "Night Fix \u00e9t\u00e9"},
                                     {"productName", "Night Fix \u00e9t\u00e9"},
                                     {"fileVersion", "2.10.3"},
                                     {"productVersion", "2.10.3"},
                                     {"originalFilename", "night-fix.exe"}};
    EXPECT_EQ(tooltest::ParsedJson(listed.out)["versionInfo"], expected) << listed.out;
    const auto checked = RunTool({"check", Arg(patch)});
    EXPECT_EQ(checked.out.rfind("version information: name \"Night Fix \u00e9t\u00e9\", version \"2.10.3\", "
                                "file name \"night-fix.exe\"\n",
                                0),
              0u)
        << checked.out;

    // The texts take the room the patcher keeps and not a character more.
    const struct {
        std::vector<std::string> options;
        std::string message;
    } tooLong[] = {
        {{"--name", std::string(128, 'n')},
         "--name is 128 characters long; the patcher " + Quoted(tooltest::PatcherPath()) +
             " has room for 127 in its FileDescription"},
        {{"--name", "n", "-o", Arg(Path(std::string(124, 'f') + ".exe"))},
         "the output's file name is 128 characters long"},
    };
    for (const auto& c : tooLong) {
        std::vector<std::string> arguments{"build", payload};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        // The file name case brings its own -o; the other gets the default output here, so that a
        // missing output is not what refuses it.
        if (std::find(arguments.begin(), arguments.end(), "-o") == arguments.end()) {
            arguments.insert(arguments.end(), {"-o", Arg(Out())});
        }
        const auto refused = RunTool(arguments);
        EXPECT_EQ(refused.status, EXIT_FAILED) << c.message;
        EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
    }
    // 127 characters is the longest name that fits. The listing after it also shows that the two
    // refused builds left nothing.
    const auto fits = RunTool({"build", "-f", "-o", Arg(Out()), "--name", std::string(127, 'n'), payload});
    EXPECT_EQ(fits.status, 0) << fits.err;
    EXPECT_EQ(Listing(Root()),
              (std::vector<std::string>{Arg(patch.filename()), Arg(Out().filename()), "p.bin"}));
}

TEST(BuildOptions, RefusesAVersionThatIsNoVersion) {
    // Covers an empty text, a missing number at either end or in the middle, five numbers, 65536
    // as the first value over 16 bits, and letters. p.bin need not exist: the option is refused
    // before the payload matters.
    for (const char* version : {"", "1.", ".1", "1..2", "1.2.3.4.5", "65536", "1.2.x", "v1", "1.2.3-beta"}) {
        const auto result = RunTool({"build", "-o", "out.exe", "--version", version, "3=p.bin"});
        EXPECT_EQ(result.status, EXIT_USAGE) << version;
        EXPECT_NE(result.err.find("--version: expected a version of one to four numbers from 0 to 65535"),
                  std::string::npos)
            << result.err;
    }
    // An empty name and names with control characters are refused as usage errors.
    for (const char* name : {"", "tab\there", "line\nbreak"}) {
        const auto result = RunTool({"build", "-o", "out.exe", "--name", name, "3=p.bin"});
        EXPECT_EQ(result.status, EXIT_USAGE) << name;
        EXPECT_NE(result.err.find("--name: "), std::string::npos) << result.err;
    }
}

} // namespace
