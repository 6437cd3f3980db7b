#include "NativeFileSystem.h"
#include "filesystem/AbstractFile.h"

#include <gtest/gtest.h>

TEST(FileLayer, NullPathOpensNothing) {
    CNativeFileSystem fileSystem;
    EXPECT_EQ(fileSystem.OpenFile(nullptr, FILE_MODE_READ), nullptr);
}
