/*
 * Runs DiskFile against real files and pins down its contract: what it returns, what it leaves on
 * disk and what state a failed call leaves behind. A typical test prepares a file through the
 * scratch directory, works on it through DiskFile, then closes it and compares the bytes read back
 * by other means. Sharing is tested from both sides, with raw handles opened before or after
 * DiskFile's own. Failed calls are followed by a look at the size, name or contents, because a
 * false result alone does not show that nothing changed.
 */
#include "fs/disk_file.h"

#include <windows.h>
#include <winioctl.h>

#include <string>

#include "support/win/scratch_directory.h"

namespace {

class DiskFileTest : public ScratchDirectory {};

TEST_F(DiskFileTest, MissingFileAndEmptyPathStayClosed) {
  DiskFile file;
  EXPECT_FALSE(file.Open(PathOf("missing").c_str()));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_STREQ(file.Name().c_str(), "<unknown>");
  EXPECT_FALSE(file.Open(""));
  EXPECT_FALSE(file.IsOpen());
}

TEST_F(DiskFileTest, ReadsAndWritesAtOffsets) {
  WriteFile("data", "0123456789");
  DiskFile file;
  ASSERT_TRUE(file.Open(PathOf("data").c_str()));
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(std::string(file.Name().c_str()), PathOf("data"));

  char bytes[4] = {};
  ASSERT_TRUE(file.ReadAt(3, 4, bytes));
  EXPECT_EQ(std::string(bytes, 4), "3456");
  // The write straddles the end: of the 10 bytes, 8 and 9 are replaced and two more are added,
  // which makes 12.
  ASSERT_TRUE(file.WriteAt(8, 4, "abcd"));
  uint32_t size = 0;
  ASSERT_TRUE(file.GetSize(size));
  EXPECT_EQ(size, 12u);
  EXPECT_TRUE(file.ReadAt(12, 0, bytes)) << "a read of 0 bytes at the end succeeds";
  EXPECT_TRUE(file.WriteAt(2, 0, bytes));
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(ReadFile(PathOf("data")), "01234567abcd");
}

TEST_F(DiskFileTest, ReadPastTheEndFailsButDeliversTheBytesUpToIt) {
  WriteFile("short", "xyz");
  DiskFile file;
  ASSERT_TRUE(file.Open(PathOf("short").c_str()));
  // The dashes show which bytes the read touched. From offset 1 of "xyz" two bytes exist, so "yz"
  // arrives and the third place keeps its dash although 8 bytes were asked for.
  char bytes[8] = {'-', '-', '-', '-', '-', '-', '-', '-'};
  EXPECT_FALSE(file.ReadAt(1, 8, bytes));
  EXPECT_EQ(std::string(bytes, 3), "yz-");
}

TEST_F(DiskFileTest, OffsetsFrom0x80000000UpFail) {
  WriteFile("data", "abc");
  DiskFile file;
  ASSERT_TRUE(file.Open(PathOf("data").c_str()));
  char byte = 0;
  // The values sit at both ends of the upper half of the 32-bit range, where an offset taken as a
  // signed number would be negative.
  for (uint32_t offset : {0x80000000u, 0x80000001u, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(offset);
    EXPECT_FALSE(file.ReadAt(offset, 1, &byte));
    EXPECT_FALSE(file.WriteAt(offset, 1, &byte));
    EXPECT_FALSE(file.SetSize(offset));
    // Even a read of 0 bytes is refused here, unlike one at the end of a file, so the offset
    // counts whatever the length.
    EXPECT_FALSE(file.ReadAt(offset, 0, &byte));
  }
  uint32_t size = 0;
  ASSERT_TRUE(file.GetSize(size));
  EXPECT_EQ(size, 3u) << "no failed call changed the file";
}

TEST_F(DiskFileTest, FileWithoutWriteAccessOpensThroughTheSecondAttempt) {
  // Another reader that shares reading only denies write access to everyone. (The
  // read-only attribute alone does not: Wine maps it to Unix permissions, which the
  // root account of a test machine ignores.)
  WriteFile("locked", "keep");
  HANDLE holder = CreateFileA(PathOf("locked").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  DiskFile file;
  // An open that asks for write access fails while the holder is there, so success means the file
  // was opened for reading alone. The refused write and resize below confirm it.
  ASSERT_TRUE(file.Open(PathOf("locked").c_str()));
  char bytes[4] = {};
  EXPECT_TRUE(file.ReadAt(0, 4, bytes));
  EXPECT_EQ(std::string(bytes, 4), "keep");
  EXPECT_FALSE(file.WriteAt(0, 1, "X"));
  EXPECT_FALSE(file.SetSize(1));
  file.Close();
  CloseHandle(holder);
  EXPECT_EQ(ReadFile(PathOf("locked")), "keep");
}

TEST_F(DiskFileTest, OthersMayReadButNotWriteAnOpenFile) {
  WriteFile("shared", "abc");
  DiskFile file;
  ASSERT_TRUE(file.Open(PathOf("shared").c_str()));
  // The reader has to share writing, since DiskFile already holds the file with write access;
  // otherwise the reader's own share mode would make this open fail.
  HANDLE reader = CreateFileA(PathOf("shared").c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  // This handle shares both reading and writing, so a refusal can come only from the share mode
  // DiskFile opened with.
  HANDLE writer = CreateFileA(PathOf("shared").c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
}

TEST_F(DiskFileTest, OpenOnAnOpenObjectChangesNothing) {
  WriteFile("first", "1");
  WriteFile("second", "2");
  DiskFile file;
  ASSERT_TRUE(file.Open(PathOf("first").c_str()));
  // The second file exists and could be opened, so the refusal is due to the object being open
  // already. The name and the byte read below show that it still works on the first file.
  EXPECT_FALSE(file.Open(PathOf("second").c_str()));
  EXPECT_EQ(std::string(file.Name().c_str()), PathOf("first"));
  char byte = 0;
  ASSERT_TRUE(file.ReadAt(0, 1, &byte));
  EXPECT_EQ(byte, '1');
}

TEST_F(DiskFileTest, CreateEmptiesAnExistingFileAndOpensItForWriting) {
  WriteFile("existing", "old contents");
  DiskFile file;
  ASSERT_TRUE(file.Create(PathOf("existing").c_str()));
  // Starts at 1 so that the 0 expected below must have been written by GetSize.
  uint32_t size = 1;
  ASSERT_TRUE(file.GetSize(size));
  EXPECT_EQ(size, 0u);
  ASSERT_TRUE(file.WriteAt(0, 3, "new"));
  file.Close();
  EXPECT_EQ(ReadFile(PathOf("existing")), "new");

  DiskFile fresh;
  ASSERT_TRUE(fresh.Create(PathOf("fresh").c_str()));
  EXPECT_TRUE(fresh.IsOpen());
  EXPECT_FALSE(fresh.Create(PathOf("missing-dir\\x").c_str()));
  EXPECT_EQ(std::string(fresh.Name().c_str()), PathOf("fresh")) << "a failed create leaves it";
}

TEST_F(DiskFileTest, CreateOnAnOpenObjectStillCreatesButKeepsTheFormerFile) {
  WriteFile("former", "former");
  WriteFile("victim", "will be emptied");
  DiskFile file;
  ASSERT_TRUE(file.Open(PathOf("former").c_str()));
  // False here does not mean that nothing happened: the file is created or emptied on disk before
  // the object declines to take it. A caller must not treat Create on an open object as harmless
  // to the file it names.
  EXPECT_FALSE(file.Create(PathOf("victim").c_str()));
  EXPECT_FALSE(file.Create(PathOf("born").c_str()));
  EXPECT_EQ(std::string(file.Name().c_str()), PathOf("former"));
  file.Close();
  EXPECT_EQ(ReadFile(PathOf("victim")), "");
  EXPECT_TRUE(Exists(PathOf("born")));
  EXPECT_EQ(ReadFile(PathOf("former")), "former");
}

TEST_F(DiskFileTest, SetSizeGrowsAndCuts) {
  DiskFile file;
  ASSERT_TRUE(file.Create(PathOf("sized").c_str()));
  ASSERT_TRUE(file.WriteAt(0, 6, "abcdef"));
  ASSERT_TRUE(file.SetSize(2));
  uint32_t size = 0;
  ASSERT_TRUE(file.GetSize(size));
  EXPECT_EQ(size, 2u);
  // Growing from 2 to 5 must give zero bytes, not the "cde" that was cut off before.
  ASSERT_TRUE(file.SetSize(5));
  ASSERT_TRUE(file.GetSize(size));
  EXPECT_EQ(size, 5u);
  file.Close();
  EXPECT_EQ(ReadFile(PathOf("sized")), std::string("ab\0\0\0", 5));
}

TEST_F(DiskFileTest, SizeOf4GiBOrMoreReadsAsAllOnes) {
  // A sparse file, so the test writes only a few bytes.
  HANDLE big = CreateFileA(PathOf("big").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(big, INVALID_HANDLE_VALUE);
  DWORD ignored = 0;
  DeviceIoControl(big, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  LARGE_INTEGER end;
  // The low 32 bits of this length are 10, so a size cut to 32 bits would pass for a tiny file.
  // All ones is what the caller gets instead, with GetSize still returning true.
  end.QuadPart = 0x100000000LL + 10;
  ASSERT_TRUE(SetFilePointerEx(big, end, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(big));
  // Opened without sharing, this handle would keep DiskFile from opening the file.
  CloseHandle(big);

  DiskFile file;
  ASSERT_TRUE(file.Open(PathOf("big").c_str()));
  uint32_t size = 0;
  ASSERT_TRUE(file.GetSize(size));
  EXPECT_EQ(size, 0xFFFFFFFFu);
  file.Close();
  DeleteFileA(PathOf("big").c_str());
}

TEST_F(DiskFileTest, ClosedObjectRefusesEverythingAndClosesTwice) {
  WriteFile("data", "abc");
  DiskFile file;
  char byte = 0;
  // An arbitrary value other than 0, so that a write to it by the failed call would show.
  uint32_t size = 7;
  EXPECT_FALSE(file.ReadAt(0, 1, &byte));
  EXPECT_FALSE(file.WriteAt(0, 1, &byte));
  EXPECT_FALSE(file.GetSize(size));
  EXPECT_EQ(size, 7u) << "a failed GetSize does not write its out argument";
  EXPECT_FALSE(file.SetSize(0));
  // Closing counts as success when nothing is open, both before the first Open and after an
  // earlier Close.
  EXPECT_TRUE(file.Close());

  ASSERT_TRUE(file.Open(PathOf("data").c_str()));
  EXPECT_TRUE(file.Close());
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(file.Close());
  EXPECT_STREQ(file.Name().c_str(), "<unknown>");
  // Open and close cycles may repeat; the file was released, so it can be deleted.
  ASSERT_TRUE(file.Open(PathOf("data").c_str()));
  file.Close();
  EXPECT_TRUE(DeleteFileA(PathOf("data").c_str()));
}

}  // namespace
