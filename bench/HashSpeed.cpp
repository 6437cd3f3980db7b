// How fast the candidate payload checksums run over memory, in GB/s, so the patch check's choice
// rests on figures: XXH3-64 as the patch check runs it (CChecksum, fed the check's pieces, with the
// 256-bit step where the processor has it), and the CRC-32 (zlib's) that patchtool list prints.
// Run by hand: hash_speed [MiB].

#include "container/ChecksumBlock.h"
#include "tools/patchtool/engines/Crc32.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

template <class Sum> double GigabytesPerSecond(const std::vector<unsigned char>& bytes, Sum&& sum) {
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        sum();
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        best = std::min(best, seconds.count());
    }
    return static_cast<double>(bytes.size()) / best / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    std::vector<unsigned char> bytes(mib << 20);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(i * 131 + (i >> 12));
    }
    volatile std::uint64_t sink = 0; // keeps the sums from being optimised away
    const double xxh3 = GigabytesPerSecond(bytes, [&] {
        CChecksum sum;
        for (std::size_t at = 0; at < bytes.size(); at += PAYLOAD_PIECE) {
            sum.Add(bytes.data() + at, std::min<std::size_t>(PAYLOAD_PIECE, bytes.size() - at));
        }
        sink = sum.Value();
    });
    const double crc = GigabytesPerSecond(bytes, [&] { sink = Crc32(bytes.data(), bytes.size()); });
    std::printf("hash_speed over %zu MiB in memory: XXH3-64 %.2f GB/s, CRC-32 (zlib) %.2f GB/s\n", mib, xxh3,
                crc);
    return sink == 0 ? 1 : 0;
}
