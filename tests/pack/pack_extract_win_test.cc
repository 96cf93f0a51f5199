// extract --force on Windows, below the command: a console interrupt that comes right
// after the new file was renamed over the old one must neither delete the file that now
// holds the name nor leave the old one; it waits until the file is unregistered and
// closed, and then finds nothing to remove.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "io/pack_file.h"
#include "support/bytes.h"
#include "tool_runner.h"

namespace {

HANDLE interruptThread = nullptr;
bool interruptEndedBeforeClose = false;

DWORD WINAPI Interrupt(void*) {
  RemoveTemporaryAsOnInterruptForTesting();
  return 0;
}

// Runs the interrupt handler on a thread of its own, as the system does, and gives it half
// a second to finish before the write goes on: time enough to mark the file for
// deletion through its handle, unless it has to wait.
void InterruptAfterRename() {
  interruptThread = CreateThread(nullptr, 0, Interrupt, nullptr, 0, nullptr);
  interruptEndedBeforeClose = WaitForSingleObject(interruptThread, 500) == WAIT_OBJECT_0;
}

class OutputDirectoryWin : public PackScratch {};

TEST_F(OutputDirectoryWin, AnInterruptJustAfterTheRenameKeepsTheNewFile) {
  std::string error;
  ASSERT_TRUE(MakeDirectory(PathOf("out"), error)) << error;
  Write("out\\setup.exe", BytesOf("the old setup"));
  OutputDirectory output;
  ASSERT_TRUE(output.Open(PathOf("out"), error)) << error;
  const Bytes contents = BytesOf("the new setup, which replaces the old one");
  bool written;
  {
    ScopedAfterRenameForTesting afterRename(InterruptAfterRename);
    written = output.Write("setup.exe", contents.data(), contents.size(), true, error);
  }
  ASSERT_NE(interruptThread, nullptr) << "the write never renamed";
  WaitForSingleObject(interruptThread, INFINITE);
  CloseHandle(interruptThread);
  EXPECT_TRUE(written) << error;
  EXPECT_FALSE(interruptEndedBeforeClose) << "the handler ran while the handle named the file";
  EXPECT_EQ(Read("out\\setup.exe"), contents);
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA(PathOf("out\\*").c_str(), &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  do {
    if (found.cFileName[0] != '.') names.push_back(found.cFileName);
  } while (FindNextFileA(find, &found));
  FindClose(find);
  EXPECT_EQ(names, std::vector<std::string>{"setup.exe"}) << "no temporary file is left";
}

}  // namespace
