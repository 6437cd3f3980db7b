/*
 * Plans and applies the byte changes that turn a PE patcher into the start of a patch, and sums
 * the finished bytes. PlanPeCopy reads the headers and version strings and records a length and a
 * list of edits in a PatcherCopy; the patcher itself is not written to. Apply then lays those
 * edits over each piece as it is copied, so a piece has to pass through Apply before CPeChecksum
 * sums it. The two Check functions test the author's texts beforehand, and the later parsing of
 * the version relies on that.
 */
#include "tools/patchtool/outputs/PatcherImage.h"

#include "container/PeCertificateTable.h"
#include "container/PeHeaders.h"
#include "tools/patchtool/outputs/PeVersionInfo.h"
#include "tools/patchtool/text/Utf8.h"

#include <algorithm>

namespace {

// Low byte first, the order PE files use: 0x1234 goes in as 34 12.
void Append(ByteEdit& edit, std::uint16_t word) {
    edit.bytes.push_back(static_cast<unsigned char>(word & 0xFF));
    edit.bytes.push_back(static_cast<unsigned char>(word >> 8));
}

// The value of string `key` as `text` followed by terminators to the end of its room.
bool EditString(const VersionInfo& info, const std::string& patcherName, const char* key,
                const std::u16string& text, const char* option, std::vector<ByteEdit>& edits,
                std::string& error) {
    const VersionString* slot = info.Find(key);
    if (slot == nullptr) {
        error = "the patcher " + patcherName + " keeps no " + key + " in its version information, so " +
                option + " cannot be written";
        return false;
    }
    // `room` leaves out the terminator, so a text of exactly `room` characters still fits.
    if (text.size() > slot->room) {
        error = std::string(option) + " is " + std::to_string(text.size()) +
                " characters long; the patcher " + patcherName + " has room for " +
                std::to_string(slot->room) + " in its " + key;
        return false;
    }
    ByteEdit edit{slot->position, {}};
    // Fills room + 1 words, so nothing of a longer old text survives and no later byte moves: with
    // room 10, a text of 3 characters is followed by 8 zeros, 22 bytes in all.
    for (std::uint32_t i = 0; i <= slot->room; ++i) {
        Append(edit, i < text.size() ? text[i] : 0);
    }
    edits.push_back(std::move(edit));
    return true;
}

// The numbers of a version already checked by CheckPatchVersion, four of them, missing ones 0.
std::vector<std::uint16_t> VersionNumbers(const std::u16string& version) {
    std::vector<std::uint16_t> numbers(4, 0);
    std::size_t part = 0;
    std::uint32_t value = 0;
    // The added dot closes the last number like the others: "1.2" gives 1, 2, 0, 0. A fifth part
    // would be stored past the end of `numbers`, hence the need for a checked text.
    for (const char16_t c : version + u".") {
        if (c == u'.') {
            numbers[part++] = static_cast<std::uint16_t>(value);
            value = 0;
        } else {
            value = value * 10 + static_cast<std::uint32_t>(c - u'0');
        }
    }
    return numbers;
}

} // namespace

// An empty result means the version is good; a string is the message to show.
std::optional<std::string> CheckPatchVersion(const std::string& text) {
    const std::string expected =
        "expected a version of one to four numbers from 0 to 65535 like 1.2.0, got '" + text + "'";
    std::size_t parts = 0;
    std::size_t digits = 0;
    std::uint32_t value = 0;
    // With a dot added, the test for a part without digits also covers the end of the text: "",
    // "1..2" and "1.2." are all refused by it.
    for (const char c : text + ".") {
        if (c == '.') {
            if (digits == 0 || ++parts > 4) {
                return expected;
            }
            digits = 0;
            // The limit of five digits keeps `value` below 100000, so it cannot overflow before
            // the range test. It also refuses "000001", although its value is 1.
            value = 0;
        } else if (c >= '0' && c <= '9' && digits < 5) {
            ++digits;
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
            if (value > 65535) {
                return expected;
            }
        } else {
            return expected;
        }
    }
    return std::nullopt;
}

std::optional<std::string> CheckPatchName(const std::string& text) {
    const std::optional<std::u16string> name = Utf8ToUtf16(text);
    if (!name || name->empty()) {
        return std::string("expected some text as the name of the patch");
    }
    for (const char16_t c : *name) {
        // The range below 0x20 includes zero, which would end the string early in the version
        // information.
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
            return std::string("the name of the patch may not hold control characters");
        }
    }
    return std::nullopt;
}

// Copies the overlap of each edit with the piece, so an edit may straddle two pieces. For a piece
// at 4096 and a 4-byte edit at 4094, `from` is 4096 and `to` 4098: the edit's last two bytes land
// in piece[0] and piece[1]. Without an overlap `from` is not below `to` and the loop does nothing.
void PatcherCopy::Apply(std::uint64_t position, unsigned char* piece, std::uint32_t size) const {
    for (const ByteEdit& edit : edits) {
        const std::uint64_t from = std::max(position, edit.position);
        const std::uint64_t to = std::min(position + size, edit.position + edit.bytes.size());
        for (std::uint64_t at = from; at < to; ++at) {
            piece[at - position] = edit.bytes[at - edit.position];
        }
    }
}

// The plan is built up step by step, so after a false return `copy` may hold only part of it and
// must not be used.
bool PlanPeCopy(CAbstractFile& patcher, std::uint64_t size, const std::string& patcherName,
                const PatchIdentity& identity, PatcherCopy& copy, std::string& error) {
    const auto fileSize = static_cast<std::int64_t>(size);
    const ErrorOr<std::optional<PeHeaderPlaces>> located = LocatePeHeaders(patcher, fileSize);
    const std::optional<PeHeaderPlaces> places = located ? *located : std::nullopt;
    // The security entry is read below, so the directory table must be long enough to include it.
    if (!places || places->directoryCount <= PE_DIRECTORY_SECURITY) {
        error = "the PE headers of the patcher " + patcherName + " cannot be read";
        return false;
    }
    copy = PatcherCopy{};
    copy.length = size;
    copy.checksumPosition = places->optionalHeaderPosition + PE_OPTIONAL_CHECKSUM_OFFSET;
    copy.edits.push_back(ByteEdit{*copy.checksumPosition, std::vector<unsigned char>(4, 0)});

    const std::uint64_t securityPosition =
        places->directoryPosition + PE_DIRECTORY_SECURITY * sizeof(PeDataDirectory);
    PeDataDirectory security{};
    if (!PeBytesRead(ReadPeBytes(patcher, fileSize, securityPosition, &security, sizeof(security)))) {
        error = "the PE headers of the patcher " + patcherName + " cannot be read";
        return false;
    }
    if (security.virtualAddress != 0 || security.size != 0) {
        // A table that ends the file is left out; one anywhere else is no signature the system
        // accepts, and only the entry goes.
        const ErrorOr<std::optional<PeCertificateTable>> table = FindCertificateTable(patcher, fileSize);
        if (!table) {
            error = "the PE headers of the patcher " + patcherName + " cannot be read";
            return false;
        }
        // Cutting at the table's start drops it whole: a table at 4600 in a file of 5000 bytes
        // leaves a length of 4600.
        if (*table) {
            copy.length = (*table)->position;
            copy.certificateSize = (*table)->size;
        }
        copy.edits.push_back(ByteEdit{securityPosition, std::vector<unsigned char>(sizeof(security), 0)});
    }

    if (identity.Given()) {
        const std::optional<VersionInfo> info = ReadVersionInfo(patcher, fileSize);
        if (!info) {
            error = "the patcher " + patcherName + " has no version information to name the patch in";
            return false;
        }
        if (identity.name &&
            (!EditString(*info, patcherName, "FileDescription", *identity.name, "--name", copy.edits,
                         error) ||
             !EditString(*info, patcherName, "ProductName", *identity.name, "--name", copy.edits, error))) {
            return false;
        }
        if (identity.version) {
            if (!EditString(*info, patcherName, "FileVersion", *identity.version, "--version", copy.edits,
                            error) ||
                !EditString(*info, patcherName, "ProductVersion", *identity.version, "--version", copy.edits,
                            error)) {
                return false;
            }
            const std::vector<std::uint16_t> numbers = VersionNumbers(*identity.version);
            ByteEdit fixed{info->fixedVersionPosition, {}};
            // File version, then product version, each as two 32-bit numbers: major and minor,
            // then build and revision, the second of each pair in the low word, which comes first.
            for (int twice = 0; twice < 2; ++twice) {
                Append(fixed, numbers[1]);
                Append(fixed, numbers[0]);
                Append(fixed, numbers[3]);
                Append(fixed, numbers[2]);
            }
            copy.edits.push_back(std::move(fixed));
        }
        // Needed for a name or a version alone too, so an output file name longer than its room
        // also fails the plan.
        if (!EditString(*info, patcherName, "OriginalFilename", identity.fileName, "the output's file name",
                        copy.edits, error)) {
            return false;
        }
    }
    // This has to come after the last edit and after `length` is settled, since cutting the
    // certificate table may leave an edit outside the copy. With a length of 1000, a 4-byte edit
    // at 998 ends at 1002 and is refused.
    for (const ByteEdit& edit : copy.edits) {
        if (edit.position + edit.bytes.size() > copy.length) {
            error = "the headers of the patcher " + patcherName + " lie past its end";
            return false;
        }
    }
    return true;
}

// The parity of `length` tells which half of a word comes next, so the way the file is cut into
// pieces does not change the sum. Bytes 01 02 03 then 04 add 0x0201, 0x03 and 0x0400, the same as
// 0x0201 and 0x0403.
void CPeChecksum::Add(const unsigned char* bytes, std::size_t size) {
    std::size_t i = 0;
    // A piece that starts at an odd position first completes the word the last one began.
    if ((length & 1) != 0 && size > 0) {
        sum += std::uint64_t{bytes[0]} << 8;
        i = 1;
    }
    for (; i + 1 < size; i += 2) {
        sum += std::uint64_t{bytes[i]} | (std::uint64_t{bytes[i + 1]} << 8);
    }
    if (i < size) {
        sum += bytes[i];
    }
    length += size;
}

std::uint32_t CPeChecksum::Value() const {
    std::uint64_t folded = sum;
    // One fold can carry again, hence the loop: 0x1FFFF becomes 0x10000, then 1. Folding a copy
    // leaves `sum` as it was, so more bytes may still be added afterwards.
    while ((folded >> 16) != 0) {
        folded = (folded & 0xFFFF) + (folded >> 16);
    }
    return static_cast<std::uint32_t>(folded + length);
}
