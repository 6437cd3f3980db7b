#include "tools/patchtool/engines/Crc32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

TEST(Crc32, KnownAnswers) {
    const struct {
        std::string input;
        std::uint32_t crc;
    } cases[] = {
        {"", 0x00000000},
        {"a", 0xE8B7BE43},
        {"123456789", 0xCBF43926},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Crc32(c.input.data(), c.input.size()), c.crc) << c.input;
    }
}

TEST(Crc32, PiecesGiveTheWholeInputsCrc) {
    const std::string input = "123456789";
    const std::uint32_t head = Crc32(input.data(), 4);
    EXPECT_EQ(Crc32(input.data() + 4, input.size() - 4, head), 0xCBF43926u);
}

// An empty piece, such as an empty vector's null data(), leaves the sum where it was.
TEST(Crc32, EmptyPieceKeepsTheSum) {
    const std::string input = "123456789";
    const std::uint32_t head = Crc32(input.data(), 4);
    const std::vector<unsigned char> empty;
    const std::uint32_t afterEmpty = Crc32(empty.data(), empty.size(), head);
    EXPECT_EQ(afterEmpty, head);
    EXPECT_EQ(Crc32(input.data() + 4, input.size() - 4, afterEmpty), 0xCBF43926u);
}

// Combining A's and B's sums gives the sum of A then B, however the input is split, and for a B
// longer than the gibibyte that one step of the combination takes.
TEST(Crc32, CombineGivesTheSumOfBothInputs) {
    const std::string input = "123456789";
    for (std::size_t split = 0; split <= input.size(); ++split) {
        const std::uint32_t a = Crc32(input.data(), split);
        const std::uint32_t b = Crc32(input.data() + split, input.size() - split);
        EXPECT_EQ(Crc32Combine(a, b, static_cast<std::uint32_t>(input.size() - split)), 0xCBF43926u) << split;
    }
    const std::vector<unsigned char> zeros(1 << 20, 0);
    const std::uint32_t lengthB = (1u << 30) + 3;
    std::uint32_t b = 0;
    std::uint32_t whole = Crc32(input.data(), input.size());
    for (std::uint32_t done = 0; done < lengthB;) {
        const std::uint32_t size =
            std::min<std::uint32_t>(lengthB - done, static_cast<std::uint32_t>(zeros.size()));
        b = Crc32(zeros.data(), size, b);
        whole = Crc32(zeros.data(), size, whole);
        done += size;
    }
    EXPECT_EQ(Crc32Combine(0xCBF43926u, b, lengthB), whole);
}
