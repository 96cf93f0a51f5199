// Deletion at restart on the real WinInit.Ini of the test prefix's Windows directory
// and on the real delayed-move list. The fixture saves any WinInit.Ini that is there
// and puts it back afterwards; CTest runs this program under a lock on that file.
#include "cleanup/delete_at_restart.h"

#include <windows.h>
#include <winioctl.h>

#include <string>
#include <utility>
#include <vector>

#include "cleanup/rename_line.h"
#include "support/win/pending_renames.h"
#include "support/win/scratch_directory.h"

namespace {

const std::string H = "[Rename]\r\n";

// A handle owned by a test.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

class DeleteAtRestartTest : public ScratchDirectory {
 protected:
  void SetUp() override {
    ScratchDirectory::SetUp();
    char windows[MAX_PATH];
    UINT length = GetWindowsDirectoryA(windows, MAX_PATH);
    ASSERT_NE(length, 0u);
    ASSERT_LT(length, static_cast<UINT>(MAX_PATH));
    ini_ = std::string(windows) + "\\wininit.ini";
    hadIni_ = Exists(ini_);
    if (hadIni_) {
      savedIni_ = ReadFile(ini_);
      ASSERT_TRUE(DeleteFileA(ini_.c_str())) << "cannot set " << ini_ << " aside";
    }
  }

  void TearDown() override {
    DeleteFileA(ini_.c_str());
    if (hadIni_) {
      HANDLE file = CreateFileA(ini_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      DWORD written = 0;
      EXPECT_TRUE(file != INVALID_HANDLE_VALUE &&
                  ::WriteFile(file, savedIni_.data(), static_cast<DWORD>(savedIni_.size()),
                              &written, nullptr) &&
                  written == savedIni_.size())
          << "cannot put " << ini_ << " back";
      if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    ScratchDirectory::TearDown();
  }

  void WriteIni(const std::string& contents) {
    HANDLE file = CreateFileA(ini_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(
        ::WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr));
    EXPECT_EQ(written, contents.size());
    CloseHandle(file);
  }

  // The file's length in 64 bits, or -1 when it cannot be opened.
  long long IniSize() const {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(ini_.c_str(), GetFileExInfoStandard, &data)) return -1;
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  }

  // The first `count` bytes of the file.
  std::string IniHead(size_t count) const {
    Handle file(CreateFileA(ini_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string bytes(count, '\0');
    DWORD read = 0;
    EXPECT_NE(file.get(), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(::ReadFile(file.get(), &bytes[0], static_cast<DWORD>(count), &read, nullptr));
    bytes.resize(read);
    return bytes;
  }

  // A sparse WinInit.Ini of `size` bytes that begins with `head`.
  void WriteSparseIni(const std::string& head, long long size) {
    Handle file(CreateFileA(ini_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_NE(file.get(), INVALID_HANDLE_VALUE);
    DWORD returned = 0;
    // Where the file system cannot mark it sparse, setting the end still leaves a hole.
    DeviceIoControl(file.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    DWORD written = 0;
    ASSERT_TRUE(
        ::WriteFile(file.get(), head.data(), static_cast<DWORD>(head.size()), &written, nullptr));
    LARGE_INTEGER end;
    end.QuadPart = size;
    ASSERT_TRUE(SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(file.get()));
  }

  std::string ini_;
  bool hadIni_ = false;
  std::string savedIni_;
};

TEST_F(DeleteAtRestartTest, FallbackCreatesAnAbsentFileWithTheHeaderAndTheLine) {
  // No file beforehand: afterwards exactly the header and the one line, 10 + n bytes.
  ASSERT_FALSE(Exists(ini_));
  const std::string path = PathOf("setup.exe");
  ASSERT_TRUE(AddRenameRequestToIni(path.c_str(), nullptr));
  EXPECT_EQ(ReadFile(ini_), H + "NUL=" + path + "\r\n");
  EXPECT_EQ(IniSize(), static_cast<long long>(10 + 4 + path.size() + 2));
}

TEST_F(DeleteAtRestartTest, FallbackEditsTheFileInPlaceAsTheByteEditDoes) {
  // Existing files of several shapes, one and then several requests each: the bytes on
  // disk are those of AddRenameLine, with no zero bytes left over from the mapping's
  // spare room.
  const std::string cases[] = {
      "",
      "[boot]\r\nx=1\r\n" + H + "NUL=C:\\old\r\n[next]\r\ny=2\r\n",
      "[boot]\r\nx=1\r\n" + H,
      "[rename]\r\nNUL=C:\\old\r\n",
      "[boot]\r\nno line break",
      std::string("a\0b", 3) + H + "tail\r\n",
  };
  for (const std::string& before : cases) {
    SCOPED_TRACE(before);
    WriteIni(before);
    std::string expected = before;
    for (const char* name : {"a.txt", "b.dll", "c.exe"}) {
      const std::string path = PathOf(name);
      ASSERT_TRUE(AddRenameRequestToIni(path.c_str(), nullptr));
      const std::string line = "NUL=" + path + "\r\n";
      std::string edited(expected.size() + line.size() + RenameSectionHeaderLength, '\0');
      size_t editedLength = 0;
      ASSERT_TRUE(AddRenameLine(expected.data(), expected.size(), line.data(), line.size(),
                                &edited[0], edited.size(), editedLength));
      expected = edited.substr(0, editedLength);
      const std::string after = ReadFile(ini_);
      EXPECT_EQ(after, expected) << "after " << name;
      ASSERT_FALSE(after.empty());
      EXPECT_NE(after.back(), '\0') << "no spare zero bytes at the end";
    }
  }
}

TEST_F(DeleteAtRestartTest, ThreeFallbackRequestsReadNewestFirst) {
  WriteIni("[boot]\r\n" + H + "NUL=C:\\before\r\n");
  for (const char* name : {"a", "b", "c"}) {
    ASSERT_TRUE(AddRenameRequestToIni(PathOf(name).c_str(), nullptr));
  }
  EXPECT_EQ(ReadFile(ini_), "[boot]\r\n" + H + "NUL=" + PathOf("c") + "\r\nNUL=" + PathOf("b") +
                                "\r\nNUL=" + PathOf("a") + "\r\nNUL=C:\\before\r\n");
}

TEST_F(DeleteAtRestartTest, FallbackWritesARenameAsTargetEqualsSource) {
  ASSERT_TRUE(AddRenameRequestToIni("C:\\old.dll", "C:\\new.dll"));
  EXPECT_EQ(ReadFile(ini_), H + "C:\\new.dll=C:\\old.dll\r\n");
}

TEST_F(DeleteAtRestartTest, FallbackRefusesALineLongerThanItsBuffer) {
  // Nothing is built from a path the line buffer cannot hold, and nothing is created.
  const std::string longest(RenameLineBufferSize - 7, 'x');
  const std::string tooLong(RenameLineBufferSize - 6, 'x');
  EXPECT_FALSE(AddRenameRequestToIni(tooLong.c_str(), nullptr));
  EXPECT_FALSE(Exists(ini_));
  EXPECT_TRUE(AddRenameRequestToIni(longest.c_str(), nullptr));
  EXPECT_EQ(ReadFile(ini_), H + "NUL=" + longest + "\r\n");
}

TEST_F(DeleteAtRestartTest, FallbackFailsOnAFileHeldOpenByAnother) {
  // Another holder without sharing: false, and the file is as it was.
  const std::string before = "[boot]\r\n" + H + "NUL=C:\\keep\r\n";
  WriteIni(before);
  {
    Handle holder(CreateFileA(ini_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_NE(holder.get(), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(AddRenameRequestToIni(PathOf("x").c_str(), nullptr));
  }
  EXPECT_EQ(ReadFile(ini_), before);
}

TEST_F(DeleteAtRestartTest, FallbackLeavesAFileOf4GiBOrMoreAsItIs) {
  // Lengths at and past 4 GiB, and one whose edit would pass it: false, and neither
  // the length nor the first bytes change (the low 32 bits are never taken for it).
  const std::string head = H + "NUL=C:\\keep\r\n";
  for (long long size :
       {0x100000000LL, 0x100000000LL + head.size(), 0x17FFFFFFFLL, 0xFFFFFFFFLL, 0xFFFFFFF0LL}) {
    SCOPED_TRACE(size);
    WriteSparseIni(head, size);
    ASSERT_EQ(IniSize(), size);
    EXPECT_FALSE(AddRenameRequestToIni(PathOf("x").c_str(), nullptr));
    EXPECT_EQ(IniSize(), size);
    EXPECT_EQ(IniHead(head.size()), head);
  }
  DeleteFileA(ini_.c_str());
}

TEST_F(DeleteAtRestartTest, FallbackGivesAFileThatCannotBeMappedItsLengthBack) {
  // 3 GiB plus the edit's room can be asked of the file but not mapped into a 32-bit
  // process: false, and the file's length is set back to what it was.
  const std::string head = H + "NUL=C:\\keep\r\n";
  const long long size = 0xC0000000LL;
  WriteSparseIni(head, size);
  EXPECT_FALSE(AddRenameRequestToIni(PathOf("x").c_str(), nullptr));
  EXPECT_EQ(IniSize(), size);
  EXPECT_EQ(IniHead(head.size()), head);
  DeleteFileA(ini_.c_str());
}

TEST_F(DeleteAtRestartTest, DelayedMoveTakesTheShortFormAndLeavesTheIniAlone) {
  // The delayed move accepts the request: WinInit.Ini is neither created nor opened.
  // The file and the directory (with its backslash) are recorded in their short forms.
  WriteFile("a long file name.txt", "data");
  const std::string file = PathOf("a long file name.txt");
  ASSERT_TRUE(DeleteAtRestart(file.c_str()));
  EXPECT_FALSE(Exists(ini_)) << "WinInit.Ini was created";
  EXPECT_TRUE(IsPendingDeletion(ShortPathOf(file)));
  EXPECT_NE(ShortPathOf(file), file) << "the name has a short form of its own";

  // Held by the test without sharing, the file could not have been opened: a request
  // that took the fallback would fail.
  const std::string before = H + "NUL=C:\\keep\r\n";
  WriteIni(before);
  {
    Handle holder(CreateFileA(ini_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_NE(holder.get(), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(DeleteAtRestart(dir().c_str()));
  }
  EXPECT_EQ(ReadFile(ini_), before);
  EXPECT_TRUE(IsPendingDeletion(ShortPathOf(dir())));
}

TEST_F(DeleteAtRestartTest, MoveAtRestartFallsBackWhenTheDelayedMoveFails) {
  // The platform refuses a delayed move of the empty path; the request then goes to
  // WinInit.Ini.
  ASSERT_FALSE(MoveFileExA("", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
      << "the platform accepts the empty path, so this cannot reach the fallback";
  EXPECT_TRUE(MoveAtRestart("", nullptr));
  EXPECT_EQ(ReadFile(ini_), H + "NUL=\r\n");
}

TEST_F(DeleteAtRestartTest, PathWithoutShortFormIsScheduledInItsLongFormUpTo259Characters) {
  // A path that does not exist has no short form. Up to 259 characters it is recorded
  // as it stands; from 260 on it is not recorded at all (nor written to WinInit.Ini).
  const std::string base = PathOf("missing-");
  for (size_t length : {base.size() + 5, size_t{258}, size_t{259}, size_t{260}, size_t{400}}) {
    SCOPED_TRACE(length);
    ASSERT_LT(base.size(), length);
    const std::string path = base + std::string(length - base.size(), 'm');
    char shortPath[MAX_PATH];
    ASSERT_EQ(GetShortPathNameA(path.c_str(), shortPath, MAX_PATH), 0u);
    const bool accepted = length < MAX_PATH;
    EXPECT_EQ(DeleteAtRestart(path.c_str()), accepted);
    EXPECT_EQ(IsPendingDeletion(path), accepted);
    EXPECT_FALSE(Exists(ini_));
  }
}

}  // namespace
