#include "BenchmarkCases.h"

#include "BenchmarkFiles.h"
#include "archive/ArchiveEntry.h"
#include "archive/EntryNumbering.h"

#include <cmath>
#include <utility>

namespace bench {

std::uint64_t Mix(std::uint64_t value) {
    value += 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

namespace {

// A small deterministic random source for the shapes of the cases.
class CRandom {
public:
    explicit CRandom(std::uint64_t seed) : state(seed) {}
    std::uint64_t Next() { return Mix(state++); }
    std::uint32_t Uniform(std::uint32_t low, std::uint32_t high) { // inclusive
        return low + static_cast<std::uint32_t>(Next() % (std::uint64_t{high} - low + 1));
    }
    std::uint32_t LogUniform(std::uint32_t low, std::uint32_t high) {
        const double unit = static_cast<double>(Next() >> 11) / 9007199254740992.0;
        return static_cast<std::uint32_t>(std::exp(std::log(low) + unit * (std::log(high) - std::log(low))));
    }

private:
    std::uint64_t state;
};

// The archive every case starts from: entries of 512 bytes to 512 KiB, one in ten packed, and no
// loose files unless a case asks for them.
Case BaseCase(std::string name, std::uint64_t seed) {
    Case c;
    c.name = std::move(name);
    CRandom random(seed);
    for (std::uint32_t i = 0; i < ARCHIVE_SHORT_ENTRY_COUNT; ++i) {
        c.entrySizes.push_back(random.LogUniform(512, 512 * 1024));
        c.packed.push_back(random.Uniform(0, 9) == 0);
    }
    return c;
}

} // namespace

Case SinglePayload(std::uint32_t mib, bool inPlace) {
    Case c = BaseCase((inPlace ? "in place " : "appended ") + std::to_string(mib) + " MiB", mib);
    const std::uint32_t size = mib * kMiB;
    if (inPlace) {
        // Same slot, a different length: written over the old bytes with fill, record rewritten.
        c.entrySizes[3] = size - 8;
        c.packed[3] = false;
        c.payloads.push_back({3, size - 24});
    } else {
        c.payloads.push_back({3, size});
    }
    c.withDd = true;
    c.withWine = !inPlace && mib == 256;
    c.withOrdinary = inPlace;
    return c;
}

Case Mixed(std::uint32_t count) {
    Case c = BaseCase("mixed " + std::to_string(count) + " records", 600);
    CRandom random(601);
    std::vector<std::uint32_t> order(ARCHIVE_SHORT_ENTRY_COUNT);
    for (std::uint32_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    for (std::size_t i = order.size() - 1; i > 0; --i) {
        std::swap(order[i], order[random.Next() % (i + 1)]);
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t entry = order[i % order.size()];
        const std::uint32_t size = random.LogUniform(64 * 1024, 4 * kMiB);
        // Every other one keeps its slot and goes in place; the rest move to the end.
        if (i % 2 == 0) {
            c.entrySizes[entry] = size - (size % 32 == 0 ? 0 : 1);
            c.packed[entry] = false;
        }
        c.payloads.push_back({entry, size});
    }
    c.withWine = true;
    c.withTerminal = true;
    c.withOrdinary = true;
    return c;
}

Case MidSizedInPlace() {
    Case c = BaseCase("15 in place of 4-8 MiB", 650);
    CRandom random(651);
    for (std::uint32_t i = 0; i < 15; ++i) {
        const std::uint32_t entry = 20 + i * 40;
        const std::uint32_t size = random.Uniform(4 * kMiB, 8 * kMiB);
        c.entrySizes[entry] = size - (size % 32 == 0 ? 0 : 1);
        c.packed[entry] = false;
        c.payloads.push_back({entry, size});
    }
    c.withOrdinary = true;
    return c;
}

Case SmallRecords(std::uint32_t count) {
    Case c = BaseCase(std::to_string(count) + " small records", 700);
    CRandom random(701 + count);
    for (std::uint32_t i = 0; i < count; ++i) {
        c.payloads.push_back({random.Uniform(0, ARCHIVE_SHORT_ENTRY_COUNT - 1), random.Uniform(100, 200)});
    }
    // A patch of a few thousand small records is what a console pays most for.
    c.withWine = count == 2700;
    c.withTerminal = count == 2700;
    return c;
}

Case LooseFiles(std::uint32_t count) {
    Case c = BaseCase(std::to_string(count) + " loose files of 1 MiB", 800);
    for (std::uint32_t i = 0; i < count; ++i) {
        c.looseSizes.push_back(kMiB + 1000 - (i * 37) % 2000); // some shrink, some grow
        c.payloads.push_back({EntryNumberOfLooseFile(i), kMiB - (i * 37) % 128});
    }
    return c;
}

Case Empty() {
    Case c = BaseCase("empty patch", 900);
    c.withWine = true; // tells what starting wine costs
    c.withTerminal = true;
    return c;
}

} // namespace bench
