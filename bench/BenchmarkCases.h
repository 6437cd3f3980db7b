#pragma once

// The shapes of patch_benchmark's cases: the archive each starts from, the payloads its patch holds
// and the conditions it also runs under.

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Bytes that look like data and never repeat: word i of stream `seed` depends on both alone, so a
// stream can be written in pieces.
std::uint64_t Mix(std::uint64_t value);

struct Payload {
    std::uint32_t entryNumber;
    std::uint32_t size;
};

struct Case {
    std::string name;
    std::vector<std::uint32_t> entrySizes; // 1207 entries, laid out back to back in slots
    std::vector<bool> packed;
    std::vector<std::uint32_t> looseSizes; // resource i exists, holding a payload of this many bytes
    std::vector<Payload> payloads;
    bool withDd = false;
    bool withWine = false;
    bool withTerminal = false; // also with standard output a terminal
    bool withOrdinary = false; // also as an ordinary account
};

Case SinglePayload(std::uint32_t mib, bool inPlace);
Case Mixed(std::uint32_t count);
// Payloads of 4 to 8 MiB written over entries' bytes: around the length where a locked view of the
// patch starts to beat reading the payload into the kept buffer.
Case MidSizedInPlace();
Case SmallRecords(std::uint32_t count);
Case LooseFiles(std::uint32_t count);
Case Empty();

} // namespace bench
