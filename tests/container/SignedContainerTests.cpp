// The reader on signed patches: the PE headers that lead to the certificate table, on sound,
// truncated and malformed files, and where the container is looked for once a table is found. Each
// case is a real file, read through a wrapper that fails the case if any read reaches past the end.

#include "NativeFileSystem.h"
#include "container/ContainerReader.h"
#include "container/PeCertificateTable.h"
#include "tests/support/ForwardingFile.h"
#include "tests/support/ResultValue.h"
#include "tests/support/ScratchFiles.h"
#include "tools/containerwriter/ContainerWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using testsupport::Bytes;

// Forwards to a real file and remembers whether any read asked for bytes past its end.
class CBoundsCheckingFile : public testsupport::CForwardingFile {
public:
    using CForwardingFile::CForwardingFile;

    ErrorOr<std::uint32_t> Read(void* buffer, std::uint32_t size) override {
        const ErrorOr<std::int64_t> position = Inner().Tell64();
        const ErrorOr<std::int64_t> fileSize = Inner().GetSize64();
        if (size != 0 && (!position || !fileSize || *position + std::int64_t{size} > *fileSize)) {
            readPastEnd = true;
        }
        return Inner().Read(buffer, size);
    }

    bool readPastEnd = false;
};

// Writes `bytes` to a scratch file and opens it for reading through the bounds check.
class CScratchFile {
public:
    explicit CScratchFile(const Bytes& bytes) {
        testsupport::WriteFileBytes(directory / "file.exe", bytes);
        CNativeFileSystem fileSystem;
        std::unique_ptr<CAbstractFile> real =
            FileOrNull(fileSystem.OpenFile((directory / "file.exe").wstring().c_str(), FILE_MODE_READ));
        if (real) {
            file = std::make_unique<CBoundsCheckingFile>(std::move(real));
        }
    }

    testsupport::CScratchDirectory directory;
    std::unique_ptr<CBoundsCheckingFile> file;
};

void Put16(Bytes& bytes, std::size_t position, std::uint16_t value) {
    std::memcpy(bytes.data() + position, &value, sizeof(value));
}
void Put32(Bytes& bytes, std::size_t position, std::uint32_t value) {
    std::memcpy(bytes.data() + position, &value, sizeof(value));
}

// A minimal PE image, written here from the format rather than through the reader's structs:
// a DOS header pointing at "PE\0\0" at 64, the COFF header, an optional header of the full
// standard length with 16 directory entries, then body bytes, none of them zero.
constexpr std::size_t PE_HEADER = 64;
constexpr std::size_t OPTIONAL_HEADER = PE_HEADER + 24;

struct PeShape {
    bool pe32Plus = true;
    std::size_t bodySize = 104;
};

std::size_t OptionalHeaderSize(bool pe32Plus) {
    return pe32Plus ? 240 : 224;
}
std::size_t SecurityEntry(bool pe32Plus) {
    return OPTIONAL_HEADER + (pe32Plus ? 144 : 128);
}

Bytes MinimalPe(const PeShape& shape = {}) {
    const std::size_t optionalSize = OptionalHeaderSize(shape.pe32Plus);
    Bytes bytes(OPTIONAL_HEADER + optionalSize, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    Put32(bytes, 0x3c, PE_HEADER);
    std::memcpy(bytes.data() + PE_HEADER, "PE\0\0", 4);
    Put16(bytes, PE_HEADER + 4, shape.pe32Plus ? 0x8664 : 0x14c);
    Put16(bytes, PE_HEADER + 20, static_cast<std::uint16_t>(optionalSize));
    Put16(bytes, OPTIONAL_HEADER, shape.pe32Plus ? 0x20b : 0x10b);
    Put32(bytes, OPTIONAL_HEADER + (shape.pe32Plus ? 108 : 92), 16);
    for (std::size_t i = 0; i < shape.bodySize; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(1 + i % 251));
    }
    return bytes;
}

void SetSecurity(Bytes& bytes, std::uint32_t position, std::uint32_t size, bool pe32Plus = true) {
    Put32(bytes, SecurityEntry(pe32Plus), position);
    Put32(bytes, SecurityEntry(pe32Plus) + 4, size);
}

constexpr std::uint32_t CERTIFICATE_SIZE = 64;

// Signs as a signing tool lays it out: `padding` after the file's bytes, then a certificate table
// that the security entry names.
void AppendCertificate(Bytes& bytes, const Bytes& padding = {}, bool pe32Plus = true) {
    bytes.insert(bytes.end(), padding.begin(), padding.end());
    const auto position = static_cast<std::uint32_t>(bytes.size());
    for (std::uint32_t i = 0; i < CERTIFICATE_SIZE; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(0x30 + i));
    }
    SetSecurity(bytes, position, CERTIFICATE_SIZE, pe32Plus);
}

Bytes SignedPe(const PeShape& shape = {}) {
    Bytes bytes = MinimalPe(shape);
    AppendCertificate(bytes, {}, shape.pe32Plus);
    return bytes;
}

// --- The PE headers on the way to the certificate table.

struct HeaderCase {
    const char* name;
    std::function<Bytes()> file;
    bool found;
};

std::ostream& operator<<(std::ostream& out, const HeaderCase& c) {
    return out << c.name;
}

Bytes Edited(Bytes bytes, const std::function<void(Bytes&)>& edit) {
    edit(bytes);
    return bytes;
}

Bytes Truncated(std::size_t length) {
    Bytes bytes = SignedPe();
    bytes.resize(length);
    return bytes;
}

const std::vector<HeaderCase> HEADER_CASES = {
    {"SoundPe32Plus", [] { return SignedPe(); }, true},
    {"SoundPe32", [] { return SignedPe({.pe32Plus = false}); }, true},
    {"Empty", [] { return Bytes{}; }, false},
    {"DosHeaderCut", [] { return Truncated(63); }, false},
    {"PeHeaderCut", [] { return Truncated(PE_HEADER + 23); }, false},
    {"MagicCut", [] { return Truncated(OPTIONAL_HEADER + 1); }, false},
    {"SecurityEntryCut", [] { return Truncated(SecurityEntry(true) + 7); }, false},
    {"NotMz", [] { return Edited(SignedPe(), [](Bytes& b) { b[1] = 'X'; }); }, false},
    {"PeSignatureWrong", [] { return Edited(SignedPe(), [](Bytes& b) { b[PE_HEADER + 3] = 1; }); }, false},
    {"NewHeaderAtEnd",
     [] {
         return Edited(SignedPe(), [](Bytes& b) { Put32(b, 0x3c, static_cast<std::uint32_t>(b.size())); });
     },
     false},
    // 32-bit sums would wrap these to positions inside the file.
    {"NewHeaderWrapsIn32Bits",
     [] { return Edited(SignedPe(), [](Bytes& b) { Put32(b, 0x3c, 0xFFFFFFF0); }); }, false},
    {"SecurityEndWrapsIn32Bits",
     [] {
         return Edited(SignedPe(), [](Bytes& b) {
             SetSecurity(b, 0xFFFFFFF0, static_cast<std::uint32_t>(b.size() + 0x10));
         });
     },
     false},
    {"OptionalMagicRom",
     [] { return Edited(SignedPe(), [](Bytes& b) { Put16(b, OPTIONAL_HEADER, 0x107); }); }, false},
    {"OptionalHeaderEmpty", [] { return Edited(SignedPe(), [](Bytes& b) { Put16(b, PE_HEADER + 20, 0); }); },
     false},
    // The security entry must lie inside the optional header that the COFF header declares.
    {"OptionalHeaderEndsInSecurityEntry",
     [] { return Edited(SignedPe(), [](Bytes& b) { Put16(b, PE_HEADER + 20, 151); }); }, false},
    {"OptionalHeaderEndsWithSecurityEntry",
     [] { return Edited(SignedPe(), [](Bytes& b) { Put16(b, PE_HEADER + 20, 152); }); }, true},
    {"Pe32OptionalHeaderEndsInSecurityEntry",
     [] { return Edited(SignedPe({.pe32Plus = false}), [](Bytes& b) { Put16(b, PE_HEADER + 20, 135); }); },
     false},
    {"Pe32OptionalHeaderEndsWithSecurityEntry",
     [] { return Edited(SignedPe({.pe32Plus = false}), [](Bytes& b) { Put16(b, PE_HEADER + 20, 136); }); },
     true},
    {"FourDirectoryEntries",
     [] { return Edited(SignedPe(), [](Bytes& b) { Put32(b, OPTIONAL_HEADER + 108, 4); }); }, false},
    {"FiveDirectoryEntries",
     [] { return Edited(SignedPe(), [](Bytes& b) { Put32(b, OPTIONAL_HEADER + 108, 5); }); }, true},
    {"Unsigned", [] { return MinimalPe(); }, false},
    {"EmptyTableAtEnd",
     [] {
         return Edited(MinimalPe(),
                       [](Bytes& b) { SetSecurity(b, static_cast<std::uint32_t>(b.size()), 0); });
     },
     false},
    {"TablePastEnd",
     [] {
         return Edited(SignedPe(), [](Bytes& b) {
             SetSecurity(b, static_cast<std::uint32_t>(b.size() - CERTIFICATE_SIZE), CERTIFICATE_SIZE + 1);
         });
     },
     false},
    {"TableEndsBeforeEnd", [] { return Edited(SignedPe(), [](Bytes& b) { b.push_back(0); }); }, false},
    {"TableOutsideFile",
     [] { return Edited(SignedPe(), [](Bytes& b) { SetSecurity(b, 0x10000000, CERTIFICATE_SIZE); }); },
     false},
};

class PeHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(PeHeaderTest, FindsOnlyATableThatEndsTheFile) {
    const Bytes bytes = GetParam().file();
    CScratchFile scratch(bytes);
    ASSERT_TRUE(scratch.file);
    const std::optional<PeCertificateTable> table =
        testsupport::ValueOf(FindCertificateTable(*scratch.file, static_cast<std::int64_t>(bytes.size())));
    EXPECT_FALSE(scratch.file->readPastEnd);
    ASSERT_EQ(table.has_value(), GetParam().found);
    if (table) {
        EXPECT_EQ(table->position, bytes.size() - CERTIFICATE_SIZE);
        EXPECT_EQ(table->size, CERTIFICATE_SIZE);
    }
}

INSTANTIATE_TEST_SUITE_P(Headers, PeHeaderTest, ::testing::ValuesIn(HEADER_CASES),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// --- Where the container is looked for in a signed file.

// A PE with a two-record container appended, as a patch is before it is signed.
Bytes UnsignedPatch(const std::function<void(PatchTrailer&)>& editTrailer = nullptr) {
    Bytes bytes = MinimalPe();
    CContainerWriter writer(bytes.size());
    writer.AddPayload(3, Bytes(40, 0xA3));
    writer.AddPayload(1207, Bytes(9, 0xB7));
    PatchTrailer trailer = writer.DefaultTrailer();
    if (editTrailer) {
        editTrailer(trailer);
    }
    const Bytes container = writer.Finish(trailer);
    bytes.insert(bytes.end(), container.begin(), container.end());
    return bytes;
}

Bytes SignedPatch(const Bytes& padding) {
    Bytes bytes = UnsignedPatch();
    AppendCertificate(bytes, padding);
    return bytes;
}

struct SearchCase {
    const char* name;
    std::function<Bytes()> file;
    ContainerStatus status;
    std::uint64_t certificateSize = 0; // on Ready
};

std::ostream& operator<<(std::ostream& out, const SearchCase& c) {
    return out << c.name;
}

const std::vector<SearchCase> SEARCH_CASES = {
    {"DirectlyBeforeTable", [] { return SignedPatch({}); }, ContainerStatus::Ready, CERTIFICATE_SIZE},
    {"OneZeroOfPadding", [] { return SignedPatch(Bytes(1, 0)); }, ContainerStatus::Ready, CERTIFICATE_SIZE},
    {"SevenZerosOfPadding", [] { return SignedPatch(Bytes(7, 0)); }, ContainerStatus::Ready,
     CERTIFICATE_SIZE},
    {"EightZerosOfPadding", [] { return SignedPatch(Bytes(8, 0)); }, ContainerStatus::NoSignature},
    {"PaddingNotZero",
     [] {
         return SignedPatch({0, 1, 0});
     },
     ContainerStatus::NoSignature},
    {"ByteAfterTable", [] { return Edited(SignedPatch({}), [](Bytes& b) { b.push_back(0); }); },
     ContainerStatus::NoSignature},
    // Appended after signing: found at the end as in any unsigned patch.
    {"ContainerAfterTable",
     [] {
         Bytes bytes = SignedPe();
         CContainerWriter writer(bytes.size());
         writer.AddPayload(3, Bytes(40, 0xA3));
         writer.AddPayload(1207, Bytes(9, 0xB7));
         const Bytes container = writer.Finish();
         bytes.insert(bytes.end(), container.begin(), container.end());
         return bytes;
     },
     ContainerStatus::Ready, 0},
    // A trailer that lies elsewhere is never found, however sound it is: here one is carried as a
    // payload, and the real one's signature is broken.
    {"ForgedTrailerInPayload",
     [] {
         Bytes bytes = MinimalPe();
         CContainerWriter writer(bytes.size());
         CContainerWriter forged(0);
         const Bytes forgedTrailer = forged.Finish();
         writer.AddPayload(3, forgedTrailer);
         PatchTrailer trailer = writer.DefaultTrailer();
         trailer.signature[0] = 'p';
         const Bytes container = writer.Finish(trailer);
         bytes.insert(bytes.end(), container.begin(), container.end());
         AppendCertificate(bytes);
         return bytes;
     },
     ContainerStatus::NoSignature},
    // Once the trailer is found, every later rule holds as for an unsigned patch.
    {"VersionTwo",
     [] {
         Bytes bytes = UnsignedPatch([](PatchTrailer& t) { t.version = 2; });
         AppendCertificate(bytes);
         return bytes;
     },
     ContainerStatus::BadHeader},
    {"TableIntoCertificates",
     [] {
         Bytes bytes = UnsignedPatch([](PatchTrailer& t) { t.recordCount = 3 + CERTIFICATE_SIZE / 16; });
         AppendCertificate(bytes);
         return bytes;
     },
     ContainerStatus::Ready, CERTIFICATE_SIZE},
    {"TablePastEnd",
     [] {
         Bytes bytes = UnsignedPatch([](PatchTrailer& t) { t.recordCount = 4 + CERTIFICATE_SIZE / 16; });
         AppendCertificate(bytes);
         return bytes;
     },
     ContainerStatus::BadTable},
};

class SignedSearchTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SignedSearchTest, FindsTheTrailerOnlyWhereSigningLeftIt) {
    const Bytes bytes = GetParam().file();
    CScratchFile scratch(bytes);
    ASSERT_TRUE(scratch.file);
    PatchContainer container;
    EXPECT_EQ(ReadContainer(*scratch.file, container), GetParam().status);
    EXPECT_FALSE(scratch.file->readPastEnd);
    if (GetParam().status != ContainerStatus::Ready) {
        return;
    }
    // The trailer is the one at the reported position, and the positions it holds are those the
    // writer gave, whatever follows the container.
    ASSERT_LE(container.trailerPosition + sizeof(PatchTrailer), bytes.size());
    EXPECT_EQ(std::memcmp(bytes.data() + container.trailerPosition, &container.trailer, sizeof(PatchTrailer)),
              0);
    EXPECT_EQ(container.certificateSize, GetParam().certificateSize);
    EXPECT_EQ(container.fileSize, static_cast<std::int64_t>(bytes.size()));
    const PatchRecord& first = container.records[0];
    ASSERT_EQ(first.dataSize, 40u);
    EXPECT_EQ(Bytes(bytes.begin() + first.dataOffset, bytes.begin() + first.dataOffset + first.dataSize),
              Bytes(40, 0xA3));
}

INSTANTIATE_TEST_SUITE_P(Layouts, SignedSearchTest, ::testing::ValuesIn(SEARCH_CASES),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

} // namespace
