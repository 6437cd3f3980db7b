#include "tools/patchtool/engines/Crc32.h"

#include <gtest/gtest.h>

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
