/*
 * Checks DeadSpace against a table of entry lists and data sizes. The expected counts take a slot
 * to start at an entry's first number and span its second, rounded up to a multiple of 32 and cut
 * at the data size.
 */
#include "tools/patchtool/engines/ArchiveDescription.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// For entries at 0 and 90 in 100 bytes, the slots cover 0 to 32 and 90 to 100, leaving 58 dead.
TEST(DeadSpace, CountsTheDataFileOutsideEverySlot) {
    const struct {
        std::string name;
        std::vector<ArchiveEntry> entries;
        std::uint64_t dataSize;
        std::uint64_t dead;
    } cases[] = {
        {"no entries", {}, 1000, 1000},
        {"slots back to back", {{0, 32, 32, 0}, {32, 100, 100, 0}}, 160, 0},
        {"fill up to the slot's end is not dead", {{0, 1, 1, 0}}, 32, 0},
        {"an abandoned slot between two", {{0, 32, 32, 0}, {64, 32, 32, 0}}, 96, 32},
        {"overlapping and shared slots counted once",
         {{0, 64, 64, 0}, {32, 64, 64, 0}, {0, 64, 64, 1}},
         96,
         0},
        {"a slot past the end is cut there", {{0, 10, 10, 0}, {90, 20, 20, 0}}, 100, 58},
        {"a record past the end covers nothing", {{500, 10, 10, 0}}, 100, 100},
        {"an empty record covers nothing", {{0, 0, 0, 0}}, 100, 100},
        {"a slot raised past 64 bits does not wrap", {{64, ~std::uint64_t{0}, 0, 0}}, 100, 64},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeadSpace(c.entries, c.dataSize), c.dead) << c.name;
    }
}
