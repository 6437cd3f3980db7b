// Tests of the file access layer, written against its interfaces only, so the same cases run on every
// platform's implementation. The state of the disk is checked with the standard library, not with the
// layer itself.

#include "NativeFileSystem.h"
#include "filesystem/AbstractFile.h"
#include "filesystem/FileIdentity.h"
#include "filesystem/FileInfo.h"
#include "filesystem/SystemError.h"
#include "tests/support/ResultValue.h"
#include "tests/support/ScratchFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#else
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;
using testsupport::Bytes;
using testsupport::ValueOf;

// Unsigned and 32 bits wide, like the byte counts of Read and Write. The largest multiple used
// here, 10 * kMiB, is 10485760 and fits easily.
constexpr std::uint32_t kMiB = 0x100000;
// The 1 is widened before the shift, since shifting a 32-bit int by 32 is undefined. The low 32
// bits of the result are zero, so kFourGiB + 5 cut to 32 bits reads as 5, which is what the tests
// of the narrow calls look for.
constexpr std::int64_t kFourGiB = std::int64_t{1} << 32;

// Bytes whose value depends on the position well beyond one transfer piece, so a piece that lands
// in the wrong place shows.
Bytes Pattern(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The four low bytes of the position are folded together. A plain i & 0xFF would repeat
        // every 256 bytes and hide a shift of that size; here position 0 gives 0x00, position
        // 0x100 gives 0x01 and position 0x400000 gives 0x40.
        bytes[i] = static_cast<unsigned char>((i ^ (i >> 8) ^ (i >> 16) ^ (i >> 24)) & 0xFF);
    }
    return bytes;
}

// Every test gets a fresh, empty directory of its own under the system's temporary directory.
class FileLayerTest : public ::testing::Test {
protected:
    // Builds a path and touches nothing on disk, so it serves just as well for names that must be
    // missing.
    fs::path At(const char* name) const { return dir / name; }

    std::unique_ptr<CAbstractFile> Open(const fs::path& file, std::uint32_t flags) {
        // FileOrNull turns a refusal into a null pointer and the reason is lost, so tests that
        // look at the reason call the file system directly. The temporary wide string lives until
        // the end of this statement, which keeps the pointer valid for the whole call but not
        // beyond it.
        return FileOrNull(fileSystem.OpenFile(file.wstring().c_str(), flags));
    }

    // A file of `size` pattern bytes on disk, opened through the layer.
    std::unique_ptr<CAbstractFile> OpenWithContent(const char* name, std::size_t size,
                                                   std::uint32_t flags = FILE_MODE_READWRITE) {
        // The bytes are laid down before the open, so creation flags act on a full file: with
        // FILE_MODE_CREATE and no FILE_MODE_KEEP the caller gets an empty file back, whatever
        // `size` was. Loops that reuse one name count on this to start every round from known
        // content.
        testsupport::WriteFileBytes(At(name), Pattern(size));
        return Open(At(name), flags);
    }

    CNativeFileSystem fileSystem;
    const testsupport::CScratchDirectory scratch;
    // A reference into `scratch`, so it has to stay declared after it: members are initialised in
    // the order of their declaration.
    const fs::path& dir = scratch.Path();
};

// For paths relative to the current directory: the test's directory is current while it runs.
class FileLayerRelativeTest : public FileLayerTest {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        previous = fs::current_path();
        // The current directory belongs to the whole process, so the old one is saved first and
        // tests of this fixture cannot share a process with others running at the same time.
        fs::current_path(dir);
    }

    void TearDown() override {
        // Restored before the members, `scratch` among them, are destroyed: Windows does not
        // remove a folder that is some process's current directory.
        fs::current_path(previous);
        FileLayerTest::TearDown();
    }

    fs::path previous;
};

// --- Opening -------------------------------------------------------------------------------------

TEST_F(FileLayerTest, NullPathIsRefused) {
    EXPECT_EQ(FileOrNull(fileSystem.OpenFile(nullptr, FILE_MODE_READ)), nullptr);
    // Asked with creation as well, because that takes a different course in an open: there is no
    // name to create, so it has to be refused just the same.
    EXPECT_EQ(FileOrNull(fileSystem.OpenFile(nullptr, FILE_MODE_READWRITE | FILE_MODE_CREATE)), nullptr);
    EXPECT_FALSE(fileSystem.RemoveFile(nullptr));
    EXPECT_FALSE(fileSystem.MakeDirectory(nullptr));
}

// The rows fall into three groups: access without FILE_MODE_CREATE, where FILE_MODE_KEEP alone
// creates nothing; the value 3 in the access bits, refused even with creation; and valid access
// with creation, which opens an empty file at position 0.
TEST_F(FileLayerTest, MissingFileOpensOnlyWithCreate) {
    struct Case {
        std::uint32_t flags;
        bool opens;
    };
    const Case cases[] = {
        {FILE_MODE_READ, false},
        {FILE_MODE_WRITE, false},
        {FILE_MODE_READWRITE, false},
        {FILE_MODE_READ | FILE_MODE_KEEP, false},
        {FILE_MODE_WRITE | FILE_MODE_KEEP, false},
        {FILE_MODE_READWRITE | FILE_MODE_KEEP, false},
        {3, false},
        {3 | FILE_MODE_CREATE | FILE_MODE_KEEP, false},
        {FILE_MODE_READ | FILE_MODE_CREATE, true},
        {FILE_MODE_WRITE | FILE_MODE_CREATE, true},
        {FILE_MODE_READWRITE | FILE_MODE_CREATE, true},
        {FILE_MODE_WRITE | FILE_MODE_CREATE | FILE_MODE_KEEP, true},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
        // Every row gets a name of its own, missing0.bin, missing1.bin and so on. With a shared
        // name, a file created by one row would be there for the next, and an open without
        // creation would succeed.
        const fs::path file = At(("missing" + std::to_string(number++) + ".bin").c_str());
        auto opened = Open(file, c.flags);
        EXPECT_EQ(opened != nullptr, c.opens);
        if (opened) {
            EXPECT_EQ(ValueOf(opened->GetSize64()), 0);
            EXPECT_EQ(ValueOf(opened->Tell64()), 0);
        }
        opened.reset();
        // A refused open must leave no file behind. That matters for the row that joins 3 with
        // FILE_MODE_CREATE: creating first and checking the access bits afterwards would fail
        // here.
        EXPECT_EQ(fs::exists(file), c.opens);
    }
}

// FILE_MODE_CREATE cuts the file unless FILE_MODE_KEEP is there too, and it does so even with read
// access. The refused rows are as important as the others: 3 with creation must be turned down
// before the file is cut.
TEST_F(FileLayerTest, ExistingFileIsCutOnlyByCreateWithoutKeep) {
    struct Case {
        std::uint32_t flags;
        bool opens;
        std::int64_t size; // after opening
    };
    const Case cases[] = {
        {3, false, 0},
        {3 | FILE_MODE_CREATE, false, 0},
        {FILE_MODE_READ, true, 100},
        {FILE_MODE_WRITE, true, 100},
        {FILE_MODE_READWRITE, true, 100},
        {FILE_MODE_READ | FILE_MODE_KEEP, true, 100},
        {FILE_MODE_READ | FILE_MODE_CREATE, true, 0},
        {FILE_MODE_WRITE | FILE_MODE_CREATE, true, 0},
        {FILE_MODE_READWRITE | FILE_MODE_CREATE, true, 0},
        {FILE_MODE_WRITE | FILE_MODE_CREATE | FILE_MODE_KEEP, true, 100},
        {FILE_MODE_READWRITE | FILE_MODE_CREATE | FILE_MODE_KEEP, true, 100},
        // Bits outside the access bits and the two creation flags change nothing.
        {FILE_MODE_WRITE | 0x4 | 0x80000000u, true, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
        auto file = OpenWithContent("existing.bin", 100, c.flags);
        ASSERT_EQ(file != nullptr, c.opens);
        if (file) {
            EXPECT_EQ(ValueOf(file->GetSize64()), c.size);
            EXPECT_EQ(ValueOf(file->Tell64()), 0);
        }
        file.reset();
        // The size 0 in a refused row is only a filler, so `opens` is asked as well. The row {3,
        // false, 0} expects all 100 bytes still on disk, while {FILE_MODE_READ | FILE_MODE_CREATE,
        // true, 0} expects none.
        const Bytes expected = c.size == 0 && c.opens ? Bytes{} : Pattern(100);
        EXPECT_EQ(testsupport::ReadFileBytes(At("existing.bin")), expected);
    }
}

// Reading with creation creates or cuts the file, and the file is then open for reading only.
TEST_F(FileLayerTest, ReadWithCreateCutsAndOpensForReadingOnly) {
    for (const bool exists : {true, false}) {
        SCOPED_TRACE(exists ? "existing file" : "missing file");
        if (exists) {
            testsupport::WriteFileBytes(At("cut.bin"), Pattern(100));
        }
        auto file = Open(At("cut.bin"), FILE_MODE_READ | FILE_MODE_CREATE);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(ValueOf(file->GetSize64()), 0);
        const Bytes bytes = Pattern(10);
        // Creation needs the platform to grant a change to the file, but that right must not reach
        // the object handed out. The write has to fail, and the size checked next shows that
        // nothing was stored.
        EXPECT_FALSE(file->Write(bytes.data(), 10));
        EXPECT_EQ(ValueOf(file->GetSize64()), 0);
        file.reset();
        EXPECT_EQ(testsupport::ReadFileBytes(At("cut.bin")), Bytes{});
        // Clears the name for the second round, which is about a file that does not exist yet and
        // writes none beforehand.
        fs::remove(At("cut.bin"));
    }
}

TEST_F(FileLayerTest, WriteWithoutCreateReplacesBytesInPlace) {
    auto file = OpenWithContent("data.bin", 100, FILE_MODE_WRITE);
    ASSERT_NE(file, nullptr);
    const Bytes patch(10, 0xEE);
    // The open leaves the position at 0 and the content whole, so these ten bytes land on 0..9
    // while bytes 10..99 and the length of 100 stay as they were.
    EXPECT_TRUE(file->Write(patch.data(), 10));
    EXPECT_EQ(ValueOf(file->Tell64()), 10);
    file.reset();

    Bytes expected = Pattern(100);
    std::fill(expected.begin(), expected.begin() + 10, 0xEE);
    EXPECT_EQ(testsupport::ReadFileBytes(At("data.bin")), expected);
}

TEST_F(FileLayerTest, DirectoryDoesNotOpenAsFile) {
    const std::uint32_t flags[] = {FILE_MODE_READ, FILE_MODE_WRITE, FILE_MODE_READWRITE,
                                   FILE_MODE_WRITE | FILE_MODE_CREATE,
                                   FILE_MODE_READWRITE | FILE_MODE_CREATE | FILE_MODE_KEEP};
    fs::create_directory(At("folder"));
    // A file inside makes damage visible: had an open with creation replaced the folder, this
    // content would be gone at the end.
    testsupport::WriteFileBytes(At("folder") / "inside.bin", Pattern(3));
    for (const std::uint32_t f : flags) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << f);
        // POSIX open() accepts a directory for reading, so refusing the read-only case takes a
        // check by the layer itself; the platform's answer alone is not enough.
        EXPECT_EQ(Open(At("folder"), f), nullptr);
        EXPECT_TRUE(fs::is_directory(At("folder")));
    }
    EXPECT_EQ(testsupport::ReadFileBytes(At("folder") / "inside.bin"), Pattern(3));
}

TEST_F(FileLayerTest, InfoNamesTheAbsolutePathAsPassed) {
    const std::wstring path = At("named.bin").wstring();
    auto file = FileOrNull(fileSystem.OpenFile(path.c_str(), FILE_MODE_WRITE | FILE_MODE_CREATE));
    ASSERT_NE(file, nullptr);
    ASSERT_NE(file->info, nullptr);
    EXPECT_EQ(std::wstring(file->info->GetName()), path);
    EXPECT_NE(file->info->GetName(), path.c_str()); // a copy, not the caller's buffer
}

TEST_F(FileLayerRelativeTest, InfoNamesTheRelativePathAsPassed) {
    auto file = FileOrNull(fileSystem.OpenFile(L"named.bin", FILE_MODE_WRITE | FILE_MODE_CREATE));
    ASSERT_NE(file, nullptr);
    // The name comes back as it was given, not joined with the current directory. A caller that
    // needs the full path has to ask AbsolutePath for it.
    EXPECT_STREQ(file->info->GetName(), L"named.bin");
    file.reset();
    EXPECT_TRUE(fs::is_regular_file(dir / "named.bin"));
}

TEST_F(FileLayerRelativeTest, NativeSeparatorSeparatesRelativePathComponents) {
    fs::create_directory(dir / "sub");
    const std::wstring path = std::wstring(L"sub") + NATIVE_PATH_SEPARATOR + L"name.bin";
    auto created = FileOrNull(fileSystem.OpenFile(path.c_str(), FILE_MODE_WRITE | FILE_MODE_CREATE));
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(std::wstring(created->info->GetName()), path);
    const Bytes bytes = Pattern(7);
    EXPECT_TRUE(created->Write(bytes.data(), 7));
    created.reset();
    // The standard library is given the components one by one, so the file is found only if the
    // separator really split the name. A file called by the whole string would sit beside the
    // folder instead.
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "sub" / "name.bin"), bytes);

    auto reopened = FileOrNull(fileSystem.OpenFile(path.c_str(), FILE_MODE_READ));
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(ValueOf(reopened->GetSize64()), 7);
}

TEST_F(FileLayerRelativeTest, NonAsciiNameReachesTheDisk) {
    // The last character lies outside the 16-bit range: where wchar_t has 16 bits, as on Windows,
    // it is a surrogate pair of two units, and elsewhere it is a single one. Converting unit by
    // unit without regard to pairs would spoil the name.
    auto file = FileOrNull(
        fileSystem.OpenFile(L"caf\u00e9-\u65e5\U0001F600.bin", FILE_MODE_WRITE | FILE_MODE_CREATE));
    ASSERT_NE(file, nullptr);
    file.reset();
    EXPECT_TRUE(fs::is_regular_file(fs::path(u8"caf\u00e9-\u65e5\U0001F600.bin")));
}

TEST_F(FileLayerTest, FileOutlivesTheFileSystemThatOpenedIt) {
    std::unique_ptr<CAbstractFile> file;
    {
        CNativeFileSystem local;
        file = FileOrNull(
            local.OpenFile(At("kept.bin").wstring().c_str(), FILE_MODE_READWRITE | FILE_MODE_CREATE));
        ASSERT_NE(file, nullptr);
        // Compared while `local` still exists. After this block the pointer must not be followed,
        // so the reads and writes below have to work without going through the file system object.
        EXPECT_EQ(file->fileSystem, &local);
    }
    const Bytes bytes = Pattern(20);
    EXPECT_TRUE(file->Write(bytes.data(), 20));
    EXPECT_TRUE(file->Seek64(0));
    Bytes back(20);
    EXPECT_EQ(ValueOf(file->Read(back.data(), 20)), 20u);
    EXPECT_EQ(back, bytes);
    file.reset();
    EXPECT_EQ(testsupport::ReadFileBytes(At("kept.bin")), bytes);
}

// Files open with read and write sharing: two objects on one file see each other's writes and keep
// positions of their own.
TEST_F(FileLayerTest, TwoObjectsShareOneFile) {
    auto first = OpenWithContent("shared.bin", 16);
    auto second = Open(At("shared.bin"), FILE_MODE_READWRITE);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const Bytes bytes(4, 0x5A);
    ASSERT_TRUE(first->Seek64(8));
    // Moves the first object from 8 to 12. The second one still stands at 0, and it must see these
    // bytes while the first is open, with no close or sync in between.
    EXPECT_TRUE(first->Write(bytes.data(), 4));
    EXPECT_EQ(ValueOf(second->Tell64()), 0);
    ASSERT_TRUE(second->Seek64(8));
    Bytes back(4);
    EXPECT_EQ(ValueOf(second->Read(back.data(), 4)), 4u);
    EXPECT_EQ(back, bytes);
    EXPECT_EQ(ValueOf(first->Tell64()), 12);
}

// --- Locking -------------------------------------------------------------------------------------

// The lock belongs to one object: a second open of the same file, in this process too, is refused
// until the holder is deleted, and meanwhile still reads and writes every byte.
TEST_F(FileLayerTest, LockIsHeldByOneObjectUntilItIsDeleted) {
    auto holder = OpenWithContent("locked.bin", 16);
    auto other = Open(At("locked.bin"), FILE_MODE_READWRITE);
    ASSERT_NE(holder, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(holder->TryLock());
    // Both objects belong to one process, which is the harder case: POSIX fcntl record locks are
    // held per process and would grant this second request. The lock has to be tied to the open
    // file instead.
    EXPECT_FALSE(other->TryLock());

    const Bytes bytes(16, 0x3C);
    // The lock is a sign between those who ask for it and does not guard the bytes. An
    // implementation that locks a range of the content itself would, on Windows, make this write
    // or the read after it fail.
    EXPECT_TRUE(other->Write(bytes.data(), 16));
    ASSERT_TRUE(other->Seek64(0));
    Bytes back(16);
    EXPECT_EQ(ValueOf(other->Read(back.data(), 16)), 16u);
    EXPECT_EQ(back, bytes);
    ASSERT_TRUE(holder->Seek64(0));
    EXPECT_EQ(ValueOf(holder->Read(back.data(), 16)), 16u);
    EXPECT_EQ(ValueOf(holder->GetSize64()), 16); // the lock adds nothing to the file
    // Asked again after transfers through both objects, since neither reading nor writing may let
    // go of the lock.
    EXPECT_FALSE(other->TryLock());

    // Deleting the object is what releases the lock; the other object, refused twice so far, gets
    // it without being opened anew.
    holder.reset();
    EXPECT_TRUE(other->TryLock());
    other.reset();
    EXPECT_EQ(testsupport::ReadFileBytes(At("locked.bin")), bytes);
}

// Readers share the lock, opened for reading only; an exclusive holder and they keep each other out.
TEST_F(FileLayerTest, SharedLockAdmitsReadersAndExcludesTheExclusiveHolder) {
    auto writer = OpenWithContent("shared.bin", 16);
    auto reader = Open(At("shared.bin"), FILE_MODE_READ);
    auto otherReader = Open(At("shared.bin"), FILE_MODE_READ);
    ASSERT_TRUE(writer && reader && otherReader);
    ASSERT_TRUE(reader->TryLockShared());
    EXPECT_TRUE(otherReader->TryLockShared());
    // The writer is refused while two readers hold the lock, again with one left, and is let in
    // when the last is gone. From then on it is the exclusive holder that keeps a new reader out.
    EXPECT_FALSE(writer->TryLock());
    reader.reset();
    EXPECT_FALSE(writer->TryLock()) << "one reader is still there";
    otherReader.reset();
    ASSERT_TRUE(writer->TryLock());
    auto late = Open(At("shared.bin"), FILE_MODE_READ);
    ASSERT_NE(late, nullptr);
    EXPECT_FALSE(late->TryLockShared());
}

// --- Folders and volumes -------------------------------------------------------------------------

TEST_F(FileLayerTest, ListingGivesEveryNameButTheDotsAndKeepsTheLastError) {
    testsupport::WriteFileBytes(At("DATA1.RKV"), Bytes(1, 0));
    testsupport::WriteFileBytes(At("data0.rkv"), Bytes(1, 0));
    fs::create_directory(At("RES"));
    // A failed open first: the listing after it leaves its reason in place.
    EXPECT_EQ(Open(At("missing"), FILE_MODE_READ), nullptr);
    // Kept from the failed open so that it can be compared after the listing. Reaching the end of
    // a folder is reported through the last error on some platforms, and a successful listing must
    // not leave that behind.
    const std::error_code openReason = LastSystemError();
    ErrorOr<std::vector<std::wstring>> listed = fileSystem.ListDirectory(dir.wstring().c_str());
    ASSERT_TRUE(listed);
    EXPECT_EQ(LastSystemError(), openReason);
    std::vector<std::wstring> names = *listed;
    // The platform lists names in an order of its own. Sorting by character value puts capitals
    // first: D is 0x44, R is 0x52 and d is 0x64, hence DATA1.RKV, RES, data0.rkv. The letters must
    // come back in the case they were created with.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"DATA1.RKV", L"RES", L"data0.rkv"}));

    EXPECT_FALSE(fileSystem.ListDirectory(At("missing").wstring().c_str()));
    // An existing name that is not a folder is a failure, not an empty list, so a caller can tell
    // an empty folder from a wrong path.
    EXPECT_FALSE(fileSystem.ListDirectory(At("DATA1.RKV").wstring().c_str()));
    EXPECT_FALSE(fileSystem.ListDirectory(nullptr));
}

TEST_F(FileLayerTest, SyncIsConfirmedForAWrittenFileAndAFolderOnly) {
    const auto file = OpenWithContent("written.bin", 10);
    ASSERT_NE(file, nullptr);
    const Bytes more = Pattern(4096);
    // Written from position 0 over the ten bytes there, which leaves a file of 4096 bytes with
    // fresh data for the sync to carry to the disk.
    ASSERT_TRUE(file->Write(more.data(), 4096));
    EXPECT_TRUE(file->Sync());
    EXPECT_TRUE(fileSystem.SyncDirectory(dir.wstring().c_str()));
    EXPECT_TRUE(fileSystem.SyncDirectory(L""));
    EXPECT_FALSE(fileSystem.SyncDirectory(At("missing").wstring().c_str()));
    // On POSIX, fsync takes a regular file as readily as a folder, so this refusal comes from
    // asking for a folder and not from the sync itself.
    EXPECT_FALSE(fileSystem.SyncDirectory(At("written.bin").wstring().c_str()));
    EXPECT_FALSE(fileSystem.SyncDirectory(nullptr));
}

TEST_F(FileLayerTest, RightToWriteIsToldWithoutOpeningForWriting) {
    testsupport::WriteFileBytes(At("writable.bin"), Bytes(4, 1));
    EXPECT_TRUE(fileSystem.MayWrite(At("writable.bin").wstring().c_str()));
    EXPECT_FALSE(fileSystem.MayWrite(At("missing.bin").wstring().c_str()));
    EXPECT_FALSE(fileSystem.MayWrite(nullptr));
    // Asking about a missing name must not create it, which a trial open with creation would have
    // done.
    EXPECT_FALSE(fs::exists(At("missing.bin")));
}

TEST_F(FileLayerTest, VolumeTypeIsToldForAFolderAndRefusedForNothing) {
    EXPECT_FALSE(fileSystem.QueryVolumeType(nullptr));
    EXPECT_FALSE(fileSystem.QueryVolumeType(At("missing").wstring().c_str()));
    const ErrorOr<VolumeType> type = fileSystem.QueryVolumeType(dir.wstring().c_str());
    ASSERT_TRUE(type);
    // Which file system holds the temporary directory depends on the machine, so the test asks for
    // some name and not for a particular one.
    EXPECT_FALSE(type->name.empty());
}

// --- Names ---------------------------------------------------------------------------------------

TEST_F(FileLayerTest, StatusTellsWhatANameHoldsWithoutOpeningIt) {
    testsupport::WriteFileBytes(At("five.bin"), Bytes(5, 1));
    fs::create_directory(At("folder"));
    const FileStatus file = fileSystem.QueryFileStatus(At("five.bin").wstring().c_str(), true);
    EXPECT_EQ(file.type, FileType::File);
    EXPECT_EQ(file.size, 5u);
    EXPECT_FALSE(file.error);
    EXPECT_EQ(fileSystem.QueryFileStatus(At("folder").wstring().c_str(), false).type, FileType::Directory);
    // Three ways to have nothing there: no such name, a path that goes on below a regular file,
    // and no path at all. POSIX gives the second a reason of its own, ENOTDIR instead of ENOENT,
    // and it still has to count as Missing.
    for (const FileStatus& missing :
         {fileSystem.QueryFileStatus(At("missing").wstring().c_str(), true),
          fileSystem.QueryFileStatus(At("five.bin/under").wstring().c_str(), true),
          fileSystem.QueryFileStatus(nullptr, true)}) {
        EXPECT_EQ(missing.type, FileType::Missing);
        EXPECT_TRUE(missing.error) << "a missing name says why";
    }
#ifndef _WIN32
    // Nobody has the other end of this pipe, so a status query that opened it in the ordinary way
    // would hang here instead of answering.
    ASSERT_EQ(mkfifo(At("pipe").c_str(), 0600), 0);
    EXPECT_EQ(fileSystem.QueryFileStatus(At("pipe").wstring().c_str(), true).type, FileType::NamedPipe);
    fs::create_symlink(At("five.bin"), At("link"));
    fs::create_symlink(At("nowhere"), At("dangling"));
    EXPECT_EQ(fileSystem.QueryFileStatus(At("link").wstring().c_str(), true).type, FileType::File);
    EXPECT_EQ(fileSystem.QueryFileStatus(At("link").wstring().c_str(), false).type, FileType::SymbolicLink);
    // Followed, the link leads to a name that does not exist and the answer is about that name.
    // Not followed, the link itself is what the name holds, and it exists.
    EXPECT_EQ(fileSystem.QueryFileStatus(At("dangling").wstring().c_str(), true).type, FileType::Missing);
    EXPECT_EQ(fileSystem.QueryFileStatus(At("dangling").wstring().c_str(), false).type,
              FileType::SymbolicLink);
#endif
}

TEST_F(FileLayerTest, IdentityIsTheFilesWhateverNameReachesIt) {
    testsupport::WriteFileBytes(At("one.bin"), Bytes(1, 1));
    // The same single byte as one.bin, so an identity worked out from size or content would take
    // the two for one file.
    testsupport::WriteFileBytes(At("copy.bin"), Bytes(1, 1));
    fs::create_hard_link(At("one.bin"), At("other name.bin"));
    const ErrorOr<FileIdentity> one = fileSystem.QueryFileIdentity(At("one.bin").wstring().c_str());
    const ErrorOr<FileIdentity> other = fileSystem.QueryFileIdentity(At("other name.bin").wstring().c_str());
    const ErrorOr<FileIdentity> copy = fileSystem.QueryFileIdentity(At("copy.bin").wstring().c_str());
    ASSERT_TRUE(one);
    ASSERT_TRUE(other);
    ASSERT_TRUE(copy);
    EXPECT_EQ(*one, *other);
    // The hard link is a second name of one file and shares its identity; the copy has equal bytes
    // and does not. Both comparisons are needed, since an identity that is the same for all files
    // would pass the first.
    EXPECT_NE(*one, *copy);
    const ErrorOr<FileIdentity> missing = fileSystem.QueryFileIdentity(At("missing").wstring().c_str());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.Error()) << "the platform gives its reason";
}

TEST_F(FileLayerRelativeTest, ResolvedPathIsTheOneNameAndAbsolutePathOnlyJoinsTheCurrentFolder) {
    fs::create_directories(At("a") / "b");
    const ErrorOr<std::wstring> resolved = fileSystem.ResolvePath(L"a/./b/..");
    ASSERT_TRUE(resolved);
    // Compared with the canonical form and not with the plain path, because the temporary
    // directory may itself be reached through a symbolic link, which resolving replaces.
    EXPECT_EQ(fs::path(*resolved), fs::canonical(At("a")));
    EXPECT_FALSE(fileSystem.ResolvePath(L"a/missing"));
    // Nothing on this path exists, and AbsolutePath accepts it all the same, while ResolvePath has
    // just refused a missing name. The result may still contain the dots, so it is normalised
    // before the comparison: missing/../x comes down to x in the current folder.
    const ErrorOr<std::wstring> absolute = fileSystem.AbsolutePath(L"missing/../x");
    ASSERT_TRUE(absolute);
    EXPECT_TRUE(fs::path(*absolute).is_absolute());
    EXPECT_EQ(fs::path(*absolute).lexically_normal(), fs::current_path() / "x");
#ifndef _WIN32
    fs::create_directory_symlink(At("a") / "b", At("toB"));
    const ErrorOr<std::wstring> throughLink = fileSystem.ResolvePath(L"toB");
    ASSERT_TRUE(throughLink);
    EXPECT_EQ(fs::path(*throughLink), fs::canonical(At("a") / "b"));
#endif
}

TEST_F(FileLayerTest, MakeDirectoriesMakesEveryMissingFolderAndRefusesAFileOnTheWay) {
    EXPECT_TRUE(fileSystem.MakeDirectories((At("x") / "y" / "z").wstring().c_str()));
    EXPECT_TRUE(fs::is_directory(At("x") / "y" / "z"));
    EXPECT_TRUE(fileSystem.MakeDirectories((At("x") / "y").wstring().c_str())) << "a folder already there";
    testsupport::WriteFileBytes(At("file"), Bytes(1, 1));
    // Stricter than MakeDirectory, which succeeds on any existing name: here success means that a
    // folder is there, so a regular file at the end of the path is refused just like one in the
    // middle.
    EXPECT_FALSE(fileSystem.MakeDirectories(At("file").wstring().c_str()));
    EXPECT_FALSE(fileSystem.MakeDirectories((At("file") / "under").wstring().c_str()));
    EXPECT_TRUE(fs::is_regular_file(At("file")));
    EXPECT_FALSE(fileSystem.MakeDirectories(nullptr));
}

// --- Reasons -------------------------------------------------------------------------------------

// Each operation that fails gives the reason of its own failing call, never an error left over from
// an earlier one: a stale reason is planted before each, and a name under a missing folder makes
// each fail for a reason of its own.
TEST_F(FileLayerTest, EveryFailureCarriesItsOwnCallsReason) {
    // The parent folder is absent, so the name can serve as a source that does not exist and also
    // as a target that cannot be made.
    const std::wstring missing = (At("missing") / "name.bin").wstring();
    const std::wstring file = (At("file.bin")).wstring();
    testsupport::WriteFileBytes(At("file.bin"), Pattern(3));
    // A success gives an empty code, which then fails the check that a reason was given. An
    // operation that works against expectation is therefore reported under its name instead of
    // passing unnoticed.
    const auto reason = [](const auto& result) { return result ? std::error_code() : result.Error(); };
    // A refused move carries more than a code, so its reason has to be taken out of the error
    // before it can be compared with the others.
    const auto moveReason = [](const MoveResult& result) {
        return result ? std::error_code() : result.Error().reason;
    };
    // The closures hold the paths and helpers by reference and may run only inside this test. They
    // are kept unevaluated so that the loop can plant the stale error directly before each call;
    // calling them while the table is built would be too early.
    const std::vector<std::pair<const char*, std::function<std::error_code()>>> operations = {
        {"OpenFile", [&] { return reason(fileSystem.OpenFile(missing.c_str(), FILE_MODE_READ)); }},
        {"RemoveFile", [&] { return reason(fileSystem.RemoveFile(missing.c_str())); }},
        {"SyncDirectory", [&] { return reason(fileSystem.SyncDirectory(missing.c_str())); }},
        {"MakeDirectory", [&] { return reason(fileSystem.MakeDirectory(missing.c_str())); }},
        {"MoveReplacing", [&] { return reason(fileSystem.MoveReplacing(missing.c_str(), file.c_str())); }},
        {"MoveIfNameFree",
         [&] { return moveReason(fileSystem.MoveIfNameFree(file.c_str(), missing.c_str())); }},
        {"LinkIfNameFree",
         [&] { return moveReason(fileSystem.LinkIfNameFree(file.c_str(), missing.c_str())); }},
        {"QueryFreeSpace", [&] { return reason(fileSystem.QueryFreeSpace(missing.c_str())); }},
        {"QueryVolumeType", [&] { return reason(fileSystem.QueryVolumeType(missing.c_str())); }},
        {"ListDirectory", [&] { return reason(fileSystem.ListDirectory(missing.c_str())); }},
        {"MayWrite", [&] { return reason(fileSystem.MayWrite(missing.c_str())); }},
        {"QueryFileIdentity", [&] { return reason(fileSystem.QueryFileIdentity(missing.c_str())); }},
        {"ResolvePath", [&] { return reason(fileSystem.ResolvePath(missing.c_str())); }},
        {"MakeDirectories",
         [&] { return reason(fileSystem.MakeDirectories((At("file.bin") / "under").wstring().c_str())); }},
    };
    for (const auto& [name, operation] : operations) {
        SetLastSystemError(std::make_error_code(std::errc::no_space_on_device));
        // Read back instead of reusing the planted code, because the platform may store it in
        // another form or category. This is the value that a careless operation would hand on.
        const std::error_code stale = LastSystemError();
        const std::error_code error = operation();
        EXPECT_TRUE(error) << name << " failed with a reason";
        EXPECT_NE(error, stale) << name << " gave a reason left over";
#ifndef _WIN32
        // MakeDirectories is stopped by a regular file in its way and not by an absent folder, so
        // it is held to having a fresh reason but not to this particular one.
        if (std::string(name) != "MakeDirectories") {
            EXPECT_EQ(error, std::errc::no_such_file_or_directory) << name;
        }
#endif
    }
    // Three of the operations name this file: one as a target to be replaced, two as the source. A
    // refused move has to leave both of its names alone.
    EXPECT_TRUE(fs::exists(At("file.bin"))) << "no failed move took the file away";
}

// --- Transfers -----------------------------------------------------------------------------------

TEST_F(FileLayerTest, EmptyTransferMovesNothing) {
    auto file = OpenWithContent("data.bin", 10);
    ASSERT_NE(file, nullptr);
    // A position other than 0 or the end, so that a reset or a step in either direction would show
    // in Tell64 below.
    ASSERT_TRUE(file->Seek64(3));
    unsigned char buffer[4] = {};
    // A null buffer with a count of 4 is treated as an empty transfer: it succeeds with 0 bytes
    // and is not an error. A caller that has to tell a missing buffer from the end of the file
    // must check that itself.
    EXPECT_EQ(ValueOf(file->Read(nullptr, 4)), 0u);
    EXPECT_EQ(ValueOf(file->Read(buffer, 0)), 0u);
    EXPECT_TRUE(file->Write(nullptr, 4));
    EXPECT_TRUE(file->Write(buffer, 0));
    EXPECT_EQ(ValueOf(file->Tell64()), 3);
    EXPECT_EQ(ValueOf(file->GetSize64()), 10);
}

TEST_F(FileLayerTest, ReadStopsAtTheEnd) {
    auto file = OpenWithContent("data.bin", 10, FILE_MODE_READ);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->Seek64(6));
    // The filler 0xCC does not occur among the ten pattern bytes, which are 0 to 9, so an
    // untouched place in the buffer can be told from a byte that was read.
    Bytes buffer(10, 0xCC);
    // From position 6 of 10 there are 4 bytes left, and a short count is a success. The read after
    // it, at the end itself, gives 0 and is no failure either, so callers have to look at the
    // count.
    EXPECT_EQ(ValueOf(file->Read(buffer.data(), 10)), 4u);
    EXPECT_EQ(ValueOf(file->Tell64()), 10);
    const Bytes all = Pattern(10);
    EXPECT_TRUE(std::equal(all.begin() + 6, all.end(), buffer.begin()));
    EXPECT_EQ(buffer[4], 0xCC); // nothing written past what was read
    EXPECT_EQ(ValueOf(file->Read(buffer.data(), 10)), 0u);
    EXPECT_EQ(ValueOf(file->Tell64()), 10);
}

// A file open for writing only cannot be read: the platform's refusal is the read's failure, with
// the platform's own reason, not a short count that looks like the end of the file.
TEST_F(FileLayerTest, ReadThatThePlatformRefusesFailsWithItsReason) {
    auto file = OpenWithContent("data.bin", 10, FILE_MODE_WRITE);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->Seek64(2));
    // With the last error empty beforehand, a reason found in the result must come from this read
    // and cannot be left over from the open or the seek.
    ClearLastSystemError();
    unsigned char buffer[4] = {};
    const ErrorOr<std::uint32_t> read = file->Read(buffer, sizeof(buffer));
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.Error()) << "the failure carries the platform's reason";
    // A refused read moves nothing, so the position stays where the seek put it and a caller may
    // go on from there.
    EXPECT_EQ(ValueOf(file->Tell64()), 2);
}

// Transfers go to the platform in pieces of FILE_TRANSFER_PIECE bytes; the cases sit on its edges.
TEST_F(FileLayerTest, ReadAcrossPieceBoundaries) {
    struct Case {
        std::uint32_t fileSize;
        std::uint32_t start;
        std::uint32_t request;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {FILE_TRANSFER_PIECE, 0, FILE_TRANSFER_PIECE, FILE_TRANSFER_PIECE},
        {FILE_TRANSFER_PIECE + 1, 0, FILE_TRANSFER_PIECE + 1, FILE_TRANSFER_PIECE + 1},
        {FILE_TRANSFER_PIECE + 1, 1, FILE_TRANSFER_PIECE + 1, FILE_TRANSFER_PIECE},
        {8 * kMiB, 2 * kMiB, 10 * kMiB, 6 * kMiB}, // a full first piece, a short second one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "size " << c.fileSize << ", at " << c.start << ", read " << c.request);
        auto file = OpenWithContent("big.bin", c.fileSize, FILE_MODE_READ);
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(file->Seek64(c.start));
        Bytes buffer(c.request, 0xCC);
        // In each row the file ends after fileSize - start bytes, and that is what comes back. In
        // the third row, a piece plus one byte read from position 1 leaves exactly one piece; in
        // the last, 8 MiB from 2 MiB leaves 6 MiB of the 10 asked for.
        EXPECT_EQ(ValueOf(file->Read(buffer.data(), c.request)), c.expected);
        EXPECT_EQ(ValueOf(file->Tell64()), std::int64_t{c.start} + c.expected);
        const Bytes content = Pattern(c.fileSize);
        // The compared range runs from `start` to the end of the file and is as long as the
        // expected count, so it stays inside the buffer. A second piece stored at the wrong offset
        // would differ, since the pattern does not repeat from piece to piece.
        EXPECT_TRUE(std::equal(content.begin() + c.start, content.end(), buffer.begin()));
    }
}

TEST_F(FileLayerTest, WriteAcrossPieceBoundaries) {
    for (const std::uint32_t size : {FILE_TRANSFER_PIECE, FILE_TRANSFER_PIECE + 1, 10 * kMiB}) {
        SCOPED_TRACE(testing::Message() << "write " << size);
        // Creation without keeping cuts the file of the round before, so no old tail can be left
        // behind the new bytes.
        auto file = Open(At("big.bin"), FILE_MODE_WRITE | FILE_MODE_CREATE);
        ASSERT_NE(file, nullptr);
        const Bytes bytes = Pattern(size);
        EXPECT_TRUE(file->Write(bytes.data(), size));
        EXPECT_EQ(ValueOf(file->Tell64()), size);
        file.reset();
        // Compared as a plain condition, so that a mismatch in several megabytes is reported as
        // such without printing the contents.
        EXPECT_TRUE(testsupport::ReadFileBytes(At("big.bin")) == bytes);
    }
}

// --- Positioning ---------------------------------------------------------------------------------

TEST_F(FileLayerTest, NegativeSeekIsRefused) {
    auto file = OpenWithContent("data.bin", 10);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->Seek64(5));
    EXPECT_FALSE(file->Seek64(-1));
    EXPECT_EQ(ValueOf(file->Tell64()), 5);
    // The narrow call takes a signed offset and must keep its sign when widening it. Read as
    // unsigned, -1 would become 4294967295, a position beyond the end that would be accepted.
    EXPECT_FALSE(file->Seek(-1));
    EXPECT_FALSE(file->Seek(INT32_MIN));
    EXPECT_FALSE(file->Seek64(INT64_MIN));
    EXPECT_EQ(ValueOf(file->Tell64()), 5);
}

TEST_F(FileLayerTest, SeekBeyondTheEndIsAccepted) {
    auto file = OpenWithContent("data.bin", 10);
    ASSERT_NE(file, nullptr);
    // The largest offset that the narrow call can name. Positions past the end are legal, so being
    // more than two billion bytes beyond a ten-byte file is no reason to refuse.
    EXPECT_TRUE(file->Seek(0x7FFFFFFF));
    EXPECT_EQ(ValueOf(file->Tell64()), 0x7FFFFFFF);
    EXPECT_EQ(ValueOf(file->Tell()), 0x7FFFFFFFu);
    EXPECT_TRUE(file->Seek64(1000));
    EXPECT_EQ(ValueOf(file->Tell64()), 1000);
    EXPECT_EQ(ValueOf(file->GetSize64()), 10); // positioning alone does not grow the file

    // A write there fills the gap with zeros.
    const unsigned char mark = 0x77;
    EXPECT_TRUE(file->Write(&mark, 1));
    // One byte written at position 1000 makes the length 1001. Bytes 10 to 999 were never written
    // and must read as zeros.
    EXPECT_EQ(ValueOf(file->GetSize64()), 1001);
    file.reset();
    Bytes expected = Pattern(10);
    expected.resize(1000, 0);
    expected.push_back(mark);
    EXPECT_EQ(testsupport::ReadFileBytes(At("data.bin")), expected);
}

// The distance counts backwards, so the new position is 10 - distance: 4 gives 6 and 10 gives the
// start. 11 would land before the start. -1 would land past the end and is refused too, although
// Seek64 goes there. For INT64_MIN the subtraction itself would overflow, so the range has to be
// checked first.
TEST_F(FileLayerTest, SeekFromEnd) {
    struct Case {
        std::int64_t distance;
        bool accepted;
        std::int64_t position; // afterwards; the file is 10 bytes long, the position was 3
    };
    const Case cases[] = {
        {0, true, 10}, {10, true, 0}, {4, true, 6}, {11, false, 3}, {-1, false, 3}, {INT64_MIN, false, 3},
    };
    auto file = OpenWithContent("data.bin", 10);
    ASSERT_NE(file, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "distance " << c.distance);
        // Set again for every row, so that a refusal can be seen to leave the position at 3 and
        // not wherever the row before had put it.
        ASSERT_TRUE(file->Seek64(3));
        EXPECT_EQ(static_cast<bool>(file->SeekFromEnd64(c.distance)), c.accepted);
        EXPECT_EQ(ValueOf(file->Tell64()), c.position);
        // Distances that do not fit the narrow call are left out. Cut to 32 bits, INT64_MIN would
        // become 0, a valid distance, and the row would expect a refusal that cannot come.
        if (c.distance >= INT32_MIN && c.distance <= INT32_MAX) {
            ASSERT_TRUE(file->Seek64(3));
            EXPECT_EQ(static_cast<bool>(file->SeekFromEnd(static_cast<std::int32_t>(c.distance))),
                      c.accepted);
            EXPECT_EQ(ValueOf(file->Tell64()), c.position);
        }
    }
}

TEST_F(FileLayerTest, SkipMovesBothWays) {
    auto file = OpenWithContent("data.bin", 10);
    ASSERT_NE(file, nullptr);
    // A step to before the start is refused as a whole: the position stays at 0 and is not clipped
    // to it after a partial move. The narrow call has to agree.
    EXPECT_FALSE(file->Skip64(-1)); // before the start
    EXPECT_EQ(ValueOf(file->Tell64()), 0);
    EXPECT_FALSE(file->Skip(-1));
    EXPECT_EQ(ValueOf(file->Tell64()), 0);
    ASSERT_TRUE(file->Seek64(5));
    EXPECT_TRUE(file->Skip64(-1));
    EXPECT_EQ(ValueOf(file->Tell64()), 4);
    EXPECT_TRUE(file->Skip(-4));
    EXPECT_EQ(ValueOf(file->Tell64()), 0);
    EXPECT_TRUE(file->Skip(7));
    EXPECT_EQ(ValueOf(file->Tell64()), 7);
    // Takes the position from 7 to 4294967303, which shows that the sum is formed in 64 bits; in
    // 32 bits the position would still be 7.
    EXPECT_TRUE(file->Skip64(kFourGiB));
    EXPECT_EQ(ValueOf(file->Tell64()), kFourGiB + 7);
}

// --- Sizes ---------------------------------------------------------------------------------------

TEST_F(FileLayerTest, FileBeyondFourGiB) {
    // The low 32 bits of this size are 5. The narrow GetSize gives just those and reports no
    // failure, so for a file that may be this large the 64-bit call is the one to use.
    const std::int64_t size = kFourGiB + 5;
    auto file = Open(At("huge.bin"), FILE_MODE_READWRITE | FILE_MODE_CREATE);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->SetSize64(size)); // sparse where the platform allows
    EXPECT_EQ(ValueOf(file->GetSize64()), size);
    EXPECT_EQ(ValueOf(file->GetSize()), 5u);
    EXPECT_EQ(ValueOf(file->Tell64()), size);

    EXPECT_TRUE(file->Seek64(kFourGiB + 7));
    EXPECT_EQ(ValueOf(file->Tell()), 7u);
    EXPECT_EQ(ValueOf(file->Tell64()), kFourGiB + 7);

    // A transfer there reaches the byte 4 GiB in, not the one the low half names.
    const unsigned char mark = 0x77;
    // Cut to 32 bits this position would be 1. The byte at 1 is therefore read back as well and
    // must still be zero, which shows that the mark did not land there.
    ASSERT_TRUE(file->Seek64(kFourGiB + 1));
    EXPECT_TRUE(file->Write(&mark, 1));
    ASSERT_TRUE(file->Seek64(1));
    unsigned char low = 0xFF;
    EXPECT_EQ(ValueOf(file->Read(&low, 1)), 1u);
    EXPECT_EQ(low, 0);
    // Four bytes before the end of a file of 4 GiB + 5 is 4 GiB + 1, where the mark was written,
    // so the distance from the end is checked against the position counted from the start.
    ASSERT_TRUE(file->SeekFromEnd64(4));
    unsigned char back = 0;
    EXPECT_EQ(ValueOf(file->Read(&back, 1)), 1u);
    EXPECT_EQ(back, mark);

    file.reset();
    EXPECT_EQ(fs::file_size(At("huge.bin")), static_cast<std::uintmax_t>(size));
    // Removed at once: where the file could not be made sparse it takes up more than 4 GiB.
    EXPECT_TRUE(fileSystem.RemoveFile(At("huge.bin").wstring().c_str()));
}

// The 32-bit size is unsigned: all ones asks for 4 GiB - 1 bytes and is not a negative size.
TEST_F(FileLayerTest, SetSizeTakesTheFullUnsignedRange) {
    auto file = Open(At("large.bin"), FILE_MODE_READWRITE | FILE_MODE_CREATE);
    ASSERT_NE(file, nullptr);
    // Passed on as a signed 32-bit value this would be -1, which SetSize64 refuses, so the
    // widening has to treat it as unsigned.
    ASSERT_TRUE(file->SetSize(0xFFFFFFFFu));
    EXPECT_EQ(ValueOf(file->GetSize64()), 0xFFFFFFFF);
    EXPECT_EQ(ValueOf(file->GetSize()), 0xFFFFFFFFu);
    // A low half of all ones is a valid position, not a failure.
    EXPECT_EQ(ValueOf(file->Tell64()), 0xFFFFFFFF);
    // On Windows this low half equals INVALID_SET_FILE_POINTER, the value by which SetFilePointer
    // also signals an error, so the value alone cannot tell failure from success.
    EXPECT_EQ(ValueOf(file->Tell()), 0xFFFFFFFFu);
    EXPECT_TRUE(file->SetSize(0));
    EXPECT_EQ(ValueOf(file->GetSize64()), 0);
}

TEST_F(FileLayerTest, SetSizeLeavesPositionAtTheNewEnd) {
    struct Case {
        std::int64_t size;
    };
    // Sizes below, at and above the current 10 bytes, with the last one just past a transfer
    // piece. The position starts at 2, so that ending at the new size takes a real move in every
    // row.
    const Case cases[] = {{0}, {4}, {10}, {20}, {FILE_TRANSFER_PIECE + 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size);
        auto file = OpenWithContent("data.bin", 10);
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(file->Seek64(2));
        EXPECT_TRUE(file->SetSize64(c.size));
        EXPECT_EQ(ValueOf(file->Tell64()), c.size);
        EXPECT_EQ(ValueOf(file->GetSize64()), c.size);
        file.reset();
        // Kept bytes stay, new ones are zero.
        Bytes expected = Pattern(10);
        // The same rule as for the file: size 4 keeps the first four bytes, size 20 keeps all ten
        // and adds ten zeros.
        expected.resize(static_cast<std::size_t>(c.size), 0);
        EXPECT_TRUE(testsupport::ReadFileBytes(At("data.bin")) == expected);
    }
}

TEST_F(FileLayerTest, NegativeSizeIsRefused) {
    auto file = OpenWithContent("data.bin", 10);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->Seek64(3));
    // A negative size is turned down before anything is touched, so the position stays at 3. That
    // differs from a size the platform refuses, where the position has already moved, as
    // WriteFallsShortAtTheFileSizeLimit shows.
    EXPECT_FALSE(file->SetSize64(-1));
    EXPECT_FALSE(file->SetSize64(INT64_MIN));
    EXPECT_EQ(ValueOf(file->Tell64()), 3);
    EXPECT_EQ(ValueOf(file->GetSize64()), 10);
    file.reset();
    EXPECT_EQ(testsupport::ReadFileBytes(At("data.bin")), Pattern(10));
}

TEST_F(FileLayerTest, EmptyFileHasSizeZero) {
    auto file = Open(At("empty.bin"), FILE_MODE_READWRITE | FILE_MODE_CREATE);
    ASSERT_NE(file, nullptr);
    // Zero is an answer here and not a sign of failure; the size comes back as a value in the
    // result, so the two cannot be confused.
    EXPECT_EQ(ValueOf(file->GetSize64()), 0);
    EXPECT_EQ(ValueOf(file->GetSize()), 0u);
}

// --- Names in the directory tree -----------------------------------------------------------------

TEST_F(FileLayerTest, MakeDirectory) {
    fs::create_directory(At("existing"));
    testsupport::WriteFileBytes(At("file.bin"), Pattern(5));

    EXPECT_TRUE(fileSystem.MakeDirectory(At("fresh").wstring().c_str()));
    EXPECT_TRUE(fs::is_directory(At("fresh")));
    // A folder that is already there counts as success, so callers may ask for it again without
    // looking first. Success says only that the name is taken; it does not promise a folder.
    EXPECT_TRUE(fileSystem.MakeDirectory(At("existing").wstring().c_str()));
    // Any existing name counts, whatever it names; the file stays as it was.
    EXPECT_TRUE(fileSystem.MakeDirectory(At("file.bin").wstring().c_str()));
    EXPECT_EQ(testsupport::ReadFileBytes(At("file.bin")), Pattern(5));
    // Only the last component is made.
    EXPECT_FALSE(fileSystem.MakeDirectory((At("missing") / "child").wstring().c_str()));
    // The missing parent is not created on the way to the failure. MakeDirectories is the call
    // that builds a whole path.
    EXPECT_FALSE(fs::exists(At("missing")));
}

TEST_F(FileLayerTest, RemoveFile) {
    testsupport::WriteFileBytes(At("file.bin"), Pattern(5));
    fs::create_directory(At("folder"));

    EXPECT_FALSE(fileSystem.RemoveFile(At("missing.bin").wstring().c_str()));
    // The folder is empty, so the C library's remove() would delete it on POSIX. RemoveFile must
    // refuse a folder even when nothing inside stands in the way.
    EXPECT_FALSE(fileSystem.RemoveFile(At("folder").wstring().c_str()));
    EXPECT_TRUE(fs::is_directory(At("folder")));
    EXPECT_TRUE(fileSystem.RemoveFile(At("file.bin").wstring().c_str()));
    EXPECT_FALSE(fs::exists(At("file.bin")));
    // Removing what is already gone is a failure and not a quiet success, so a caller that does
    // not mind has to allow for it.
    EXPECT_FALSE(fileSystem.RemoveFile(At("file.bin").wstring().c_str()));
}

// --- File identity -------------------------------------------------------------------------------

FileIdentity IdentityOf(const fs::path& path) {
    const ErrorOr<FileIdentity> identity = GetFileIdentity(path.wstring().c_str());
    EXPECT_TRUE(identity) << path;
    // A failed query is recorded above and the test goes on with an identity of all ones, because
    // the result holds no value to read. Two failed queries would compare equal here, but the test
    // has failed by then.
    return identity ? *identity : FileIdentity{~0ull, ~0ull};
}

// What a restore relies on: the file itself keeps its identity through a rewrite, a renamed folder
// and another holder's lock, while a copy and a replacement under the same name have their own.
TEST_F(FileLayerTest, FileIdentityFollowsTheFileNotItsNameOrBytes) {
    fs::create_directory(At("set"));
    testsupport::WriteFileBytes(At("set") / "a.bin", Pattern(100));
    const FileIdentity original = IdentityOf(At("set") / "a.bin");

    {
        const auto file = Open(At("set") / "a.bin", FILE_MODE_WRITE);
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(file->TryLock());
        ASSERT_TRUE(file->Write("rewritten", 9));
        // The query has to get at the file while it is open for writing and locked by another
        // object, so it may ask for no access that the holder excludes.
        EXPECT_EQ(IdentityOf(At("set") / "a.bin"), original) << "while another holder has it locked";
    }
    // The block above has closed the file by now. Windows refuses to rename a folder while a file
    // inside it is open.
    fs::rename(At("set"), At("moved"));
    EXPECT_EQ(IdentityOf(At("moved") / "a.bin"), original);
    EXPECT_EQ(IdentityOf(At("moved")), IdentityOf(At("moved")));

    // The copy is made while the original still exists. Had the original been removed first, the
    // file system could have given its freed number to the new file, and the two identities might
    // be equal by chance.
    fs::copy_file(At("moved") / "a.bin", At("copy.bin"));
    EXPECT_NE(IdentityOf(At("copy.bin")), original);
    fs::remove(At("moved") / "a.bin");
    fs::rename(At("copy.bin"), At("moved") / "a.bin");
    EXPECT_NE(IdentityOf(At("moved") / "a.bin"), original) << "another file under the old name";
    EXPECT_NE(IdentityOf(At("moved")), IdentityOf(At("moved") / "a.bin"));

    EXPECT_FALSE(GetFileIdentity(At("missing.bin").wstring().c_str()));
    EXPECT_FALSE(GetFileIdentity(nullptr));
}

// --- File info -----------------------------------------------------------------------------------

TEST(FileInfoTest, NullNameIsEmpty) {
    const CFileInfo_Default info(nullptr);
    ASSERT_NE(info.GetName(), nullptr);
    EXPECT_STREQ(info.GetName(), L"");
    const auto clone = info.Clone();
    ASSERT_NE(clone, nullptr);
    // The clone must give an empty name as well and not fall back to null, so code that prints or
    // compares names needs no check.
    ASSERT_NE(clone->GetName(), nullptr);
    EXPECT_STREQ(clone->GetName(), L"");
}

TEST(FileInfoTest, CloneOwnsItsName) {
    std::wstring name = L"dir\\name.bin";
    auto source = std::make_unique<CFileInfo_Default>(name.c_str());
    name[0] = L'X'; // the info copied the name; the caller's buffer is free to change
    EXPECT_STREQ(source->GetName(), L"dir\\name.bin");
    EXPECT_EQ(source->GetName(), source->GetName()); // the held name, not a fresh copy each time

    const auto clone = source->Clone();
    // Different addresses show that the clone has storage of its own. Sharing the source's buffer
    // would leave it dangling after the reset that follows.
    EXPECT_NE(clone->GetName(), source->GetName());
    source.reset();
    EXPECT_STREQ(clone->GetName(), L"dir\\name.bin");
}

// --- Faults of the platform ----------------------------------------------------------------------

#ifndef _WIN32

// A '\' is a character of a name here, so a path that the system is given reaches exactly the file it
// names, even beside a folder whose name matches the part before it.
TEST_F(FileLayerRelativeTest, BackslashIsPartOfTheName) {
    // The folder is there on purpose: if the layer turned the backslash into a slash, the open
    // would succeed and put the file inside it, and only the checks on disk would tell.
    fs::create_directory(dir / "sub");
    auto created = FileOrNull(fileSystem.OpenFile(L"sub\\name.bin", FILE_MODE_WRITE | FILE_MODE_CREATE));
    ASSERT_NE(created, nullptr);
    created.reset();
    EXPECT_TRUE(fs::is_regular_file(dir / "sub\\name.bin"));
    EXPECT_FALSE(fs::exists(dir / "sub" / "name.bin"));
    EXPECT_TRUE(fileSystem.RemoveFile(L"sub\\name.bin"));
    EXPECT_FALSE(fs::exists(dir / "sub\\name.bin"));
    // No folder `a` exists, so a path split at the backslash would fail here for want of a parent.
    EXPECT_TRUE(fileSystem.MakeDirectory(L"a\\b"));
    EXPECT_TRUE(fs::is_directory(dir / "a\\b"));
}

// Permissions do not bind the superuser, so as root (how CI runs) the opens are made by a child
// that has given up its rights for those of an ordinary user.
TEST_F(FileLayerTest, UnreadableFileDoesNotOpenForReading) {
    testsupport::WriteFileBytes(At("locked.bin"), Pattern(5));
    fs::permissions(At("locked.bin"),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write);
    // A scratch folder may be closed to others. The right to pass through is enough for the child
    // to reach a file whose name it knows; without it every open would fail and the write-only
    // case would prove nothing.
    fs::permissions(dir, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    const pid_t child = fork();
    if (child == 0) {
        constexpr uid_t kNobody = 65534;
        // The order matters: supplementary groups and the group are given up first, since after
        // setuid the process no longer has the right to change them. Any step that fails ends the
        // child with 100, so the opens are not tried with the rights of root.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
            _exit(100);
        }
        // Each wrong outcome sets a bit of its own, so 3 means that both opens with read access
        // went through, and 100 stays outside the range 0 to 7. _exit leaves without running the
        // destructors and exit handlers that belong to the parent, such as that of the scratch
        // directory.
        _exit((Open(At("locked.bin"), FILE_MODE_READ) == nullptr ? 0 : 1) |
              (Open(At("locked.bin"), FILE_MODE_READWRITE) == nullptr ? 0 : 2) |
              (Open(At("locked.bin"), FILE_MODE_WRITE) != nullptr ? 0 : 4));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: opened for reading, 2: opened for reading and writing, "
                                         "4: not opened for writing, 100: rights not given up";
}

// Runs `body` in a child process that is ended after a few seconds, so a call that blocks shows as a
// failure instead of stopping the tests. Gives the child's exit code, or minus the signal that ended it.
int RunInChild(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        // The signal's default action ends the child, so a blocked call comes back as minus
        // SIGALRM, a value that no exit code can have.
        alarm(10);
        // Only the low eight bits of an exit code reach the parent, so `body` should keep to
        // 0..255. Test expectations that fail inside the child are not counted by the parent; the
        // returned number is the one report that arrives.
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        // Outside the range of exit codes and of negated signal numbers, so a child that could not
        // be started or waited for is not mistaken for either.
        return -1000;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Only regular files open, and asking never waits: a named pipe without a partner would block an
// open for ever, and a device would take any number of bytes as if they had been stored.
TEST_F(FileLayerTest, OnlyRegularFilesOpenAndOpeningNeverWaits) {
    ASSERT_EQ(mkfifo(At("pipe").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", At("zero-link"));
    const fs::path paths[] = {At("pipe"), "/dev/null", "/dev/zero", At("zero-link")};
    const std::uint32_t flags[] = {FILE_MODE_READ, FILE_MODE_WRITE, FILE_MODE_READWRITE,
                                   FILE_MODE_WRITE | FILE_MODE_CREATE | FILE_MODE_KEEP,
                                   FILE_MODE_READWRITE | FILE_MODE_CREATE};
    for (const fs::path& path : paths) {
        for (const std::uint32_t f : flags) {
            SCOPED_TRACE(testing::Message() << path << ", flags 0x" << std::hex << f);
            // Each open has a child to itself, so one that blocks costs its own time and the rest
            // still run. 0 means refused, 1 means opened, and a negative number means that the
            // child was ended by a signal.
            EXPECT_EQ(RunInChild([&] { return Open(path, f) == nullptr ? 0 : 1; }), 0);
        }
    }
    // The opens with creation must not have put a regular file in the place of the pipe.
    EXPECT_EQ(fs::status(At("pipe")).type(), fs::file_type::fifo);
}

// Started with its standard descriptors closed, a process must not have its files take their
// numbers, or whatever it prints would land in them.
TEST_F(FileLayerTest, FilesNeverTakeTheStandardDescriptors) {
    const int exitCode = RunInChild([&] {
        // POSIX hands out the lowest free descriptor, so with 0, 1 and 2 closed the next three
        // opens would receive exactly these numbers unless the layer prevents it.
        close(STDIN_FILENO);
        close(STDOUT_FILENO);
        close(STDERR_FILENO);
        std::unique_ptr<CAbstractFile> files[3];
        for (int i = 0; i < 3; ++i) {
            files[i] = Open(At(("file" + std::to_string(i)).c_str()), FILE_MODE_READWRITE | FILE_MODE_CREATE);
            if (!files[i]) {
                return 2;
            }
        }
        for (int descriptor = 0; descriptor < 3; ++descriptor) {
            // The result is ignored on purpose: whether the write fails or goes to some harmless
            // place is all the same here. What counts is that none of the three files, still open
            // at this point, receives the text.
            [[maybe_unused]] const ssize_t written = write(descriptor, "printed", 7);
        }
        return 0;
    });
    EXPECT_EQ(exitCode, 0);
    for (const char* name : {"file0", "file1", "file2"}) {
        EXPECT_EQ(testsupport::ReadFileBytes(At(name)), Bytes{}) << name;
    }
}

// What a child saw while writing under a file-size limit.
struct LimitedWrite {
    int writeError = -1; // the reason the write failed with, 0 when it succeeded
    std::int64_t positionAfterWrite = -1;
    int writeBeyondError = -1;       // a further write at the limit
    std::int64_t sizeSetBeyond = -1; // SetSize64 to twice the limit, 1 when it succeeded
    std::int64_t positionAfterSetSize = -1;
    std::int64_t sizeAfterSetSize = -1;
};

// A file-size limit makes the kernel stop writes at the limit, so a transfer really falls short.
// The limit binds the whole process, hence a child that reports back through a pipe.
LimitedWrite WriteUnderFileSizeLimit(const std::wstring& path, std::uint32_t limitBytes, std::uint32_t size) {
    LimitedWrite seen;
    int channel[2];
    if (pipe(channel) != 0) {
        return seen;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        signal(SIGXFSZ, SIG_IGN); // fail the call with EFBIG instead of ending the process
        // Soft and hard limit are both lowered, which needs no special right. It is done before
        // the file is opened, and if it fails no file is opened at all, so the defaults go back
        // and the test fails instead of passing without a limit.
        const rlimit limit{limitBytes, limitBytes};
        CNativeFileSystem local;
        auto file = setrlimit(RLIMIT_FSIZE, &limit) == 0
                        ? FileOrNull(local.OpenFile(path.c_str(), FILE_MODE_READWRITE | FILE_MODE_CREATE))
                        : nullptr;
        if (file) {
            const Bytes bytes = Pattern(size);
            const auto errorOf = [](const ErrorOr<void>& written) {
                return written ? 0 : written.Error().value();
            };
            seen.writeError = errorOf(file->Write(bytes.data(), size));
            seen.positionAfterWrite = ValueOf(file->Tell64());
            // The position stands at the limit by now, so none of these ten bytes can be stored.
            // The first write may have moved a part before failing; this one shows the failure
            // with nothing moved.
            seen.writeBeyondError = errorOf(file->Write(bytes.data(), 10));
            seen.sizeSetBeyond = file->SetSize64(2 * std::int64_t{limitBytes}) ? 1 : 0;
            seen.positionAfterSetSize = ValueOf(file->Tell64());
            seen.sizeAfterSetSize = ValueOf(file->GetSize64());
        }
        // Sent even when no file was opened. The structure is far smaller than what a pipe takes
        // in one go, so it arrives whole or not at all.
        const bool sent = write(channel[1], &seen, sizeof seen) == static_cast<ssize_t>(sizeof seen);
        _exit(sent ? 0 : 1);
    }
    // Closed before reading: as long as the parent holds a writing end itself, the read would wait
    // for ever if the child died without sending.
    close(channel[1]);
    if (child > 0) {
        if (read(channel[0], &seen, sizeof seen) != static_cast<ssize_t>(sizeof seen)) {
            // A partial message could have overwritten some members, so all of them go back to the
            // defaults and no half result is judged.
            seen = LimitedWrite{};
        }
        int status = 0;
        // Collects the child, so that repeated calls do not pile up ended processes.
        waitpid(child, &status, 0);
    }
    close(channel[0]);
    return seen;
}

TEST_F(FileLayerTest, WriteFallsShortAtTheFileSizeLimit) {
    struct Case {
        std::uint32_t limit;
        std::uint32_t size;
    };
    const Case cases[] = {
        {4096, 10000},
        {FILE_TRANSFER_PIECE, FILE_TRANSFER_PIECE + 1},        // the second piece moves nothing
        {FILE_TRANSFER_PIECE + 4096, 2 * FILE_TRANSFER_PIECE}, // the second piece falls short
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit << ", write " << c.size);
        const LimitedWrite seen = WriteUnderFileSizeLimit(At("limited.bin").wstring(), c.limit, c.size);
        EXPECT_EQ(seen.writeError, EFBIG) << "the write fails with the kernel's reason";
        // With a limit of 4096 and 10000 bytes to write, 4096 move and the position is 4096. With
        // a limit of one piece and 4096 bytes, the first piece goes through whole and the second
        // stops after 4096. A failed write thus still tells, through Tell64, how far it got.
        EXPECT_EQ(seen.positionAfterWrite, c.limit); // after the bytes that did move
        EXPECT_EQ(seen.writeBeyondError, EFBIG);
        EXPECT_EQ(seen.sizeSetBeyond, 0);
        EXPECT_EQ(seen.positionAfterSetSize, 2 * std::int64_t{c.limit}); // moved before the size was refused
        // The size is unchanged although the position now lies beyond it. After a refused size the
        // caller has to seek before it writes again, or the next write would start at twice the
        // limit.
        EXPECT_EQ(seen.sizeAfterSetSize, c.limit);
        const Bytes expected = Pattern(c.limit);
        EXPECT_TRUE(testsupport::ReadFileBytes(At("limited.bin")) == expected);
    }
}

#else

// A file held open by someone who shares nothing cannot be opened again.
TEST_F(FileLayerTest, FileLockedByAnotherHandleDoesNotOpen) {
    testsupport::WriteFileBytes(At("locked.bin"), Pattern(5));
    // The share mode of 0 shuts out every other open of the file while this handle lives, which
    // the layer's own opens do not do.
    const HANDLE holder = CreateFileW(At("locked.bin").wstring().c_str(), GENERIC_READ, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open(At("locked.bin"), FILE_MODE_READ), nullptr);
    EXPECT_EQ(Open(At("locked.bin"), FILE_MODE_WRITE | FILE_MODE_CREATE), nullptr);
    CloseHandle(holder);
    // The refused open with creation must not have cut the file on its way to the refusal.
    EXPECT_EQ(testsupport::ReadFileBytes(At("locked.bin")), Pattern(5));
    // The same open works once the handle is closed, so the refusals above were due to the holder
    // and not to the file or its path.
    EXPECT_NE(Open(At("locked.bin"), FILE_MODE_READ), nullptr);
}

#endif

} // namespace
