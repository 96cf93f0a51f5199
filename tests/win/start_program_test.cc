// StartProgram, the launcher's last step. Windows refuses CreateProcessW for a program
// whose manifest requires administrator rights when the launcher runs at a lower level;
// Wine does not, so the refusal is made through the seam. The shell then starts the same
// file for real, with the same parameters and in the same current directory. Wine's shell
// runs a program whatever the verb, so what the shell is asked is seen on the way.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>
#include <string.h>
#include <tlhelp32.h>

#include <string>

#include "bootstrap/process_tree.h"
#include "bootstrap/start_program.h"
#include "e2e/launcher_harness.h"
#include "e2e/setup_image.h"
#include "support/win/scratch_directory.h"

namespace {

int createProcessCalls = 0;
DWORD createProcessError = 0;

// What the launcher asked the shell, the last time.
struct ShellRequest {
  int calls = 0;
  ULONG mask = 0;
  std::string verb, file, parameters, directory;
  int show = 0;
};
ShellRequest shellRequest;

// A wide text as UTF-8, "(null)" for none.
std::string Text(const wchar_t* text) {
  if (text == nullptr) return "(null)";
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size > 0 ? size : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &utf8[0], size, nullptr, nullptr);
  return utf8.c_str();
}

// Notes the request, then hands it to the real ShellExecuteExW.
BOOL WINAPI ForwardingShellExecuteEx(SHELLEXECUTEINFOW* info) {
  ++shellRequest.calls;
  shellRequest.mask = info->fMask;
  shellRequest.verb = Text(info->lpVerb);
  shellRequest.file = Text(info->lpFile);
  shellRequest.parameters = Text(info->lpParameters);
  shellRequest.directory = Text(info->lpDirectory);
  shellRequest.show = info->nShow;
  return ShellExecuteExW(info);
}

// The shell as the elevated start meets it at its worst: the program has started a
// process of its own before the shell hands the program back.
std::string holderMarker;
BOOL WINAPI LateShellExecuteEx(SHELLEXECUTEINFOW* info) {
  if (!ForwardingShellExecuteEx(info)) return FALSE;
  for (int i = 0; i < 200 && GetFileAttributesA(holderMarker.c_str()) == INVALID_FILE_ATTRIBUTES;
       ++i) {
    Sleep(50);
  }
  return TRUE;
}

// Creates the file `path` names a second from now: a thread's start.
DWORD WINAPI ReleaseAfterASecond(void* path) {
  Sleep(1000);
  HANDLE file = CreateFileA(static_cast<const char*>(path), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  return 0;
}

// Whether the job lists the process `id`.
bool InJob(HANDLE job, DWORD id) {
  struct {
    JOBOBJECT_BASIC_PROCESS_ID_LIST list;
    ULONG_PTR more[63];
  } ids = {};
  ids.list.NumberOfAssignedProcesses = 64;
  if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr)) {
    return false;
  }
  for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i) {
    if (ids.list.ProcessIdList[i] == id) return true;
  }
  return false;
}

// The process that runs the image `name`; null when there is none.
HANDLE OpenProcessNamed(const char* name) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return nullptr;
  PROCESSENTRY32 entry;
  entry.dwSize = sizeof entry;
  HANDLE found = nullptr;
  for (BOOL more = Process32First(snapshot, &entry); more && found == nullptr;
       more = Process32Next(snapshot, &entry)) {
    if (lstrcmpiA(entry.szExeFile, name) == 0) {
      found =
          OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, entry.th32ProcessID);
    }
  }
  CloseHandle(snapshot);
  return found;
}

// The user declines the elevation.
BOOL WINAPI DecliningShellExecuteEx(SHELLEXECUTEINFOW*) {
  ++shellRequest.calls;
  SetLastError(ERROR_CANCELLED);
  return FALSE;
}

// The shell fails for another reason.
BOOL WINAPI FailingShellExecuteEx(SHELLEXECUTEINFOW*) {
  ++shellRequest.calls;
  SetLastError(ERROR_FILE_NOT_FOUND);
  return FALSE;
}

// CreateProcessW as Windows answers with `createProcessError`.
BOOL WINAPI RefusingCreateProcess(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                                  BOOL, DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW,
                                  LPPROCESS_INFORMATION) {
  ++createProcessCalls;
  SetLastError(createProcessError);
  return FALSE;
}

// CreateProcessW that notes the command line, then answers as Windows does for a program
// that needs elevation.
std::string createdLine;
BOOL WINAPI NotingCreateProcess(LPCWSTR, LPWSTR commandLine, LPSECURITY_ATTRIBUTES,
                                LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW,
                                LPPROCESS_INFORMATION) {
  ++createProcessCalls;
  createdLine = Text(commandLine);
  SetLastError(ERROR_ELEVATION_REQUIRED);
  return FALSE;
}

// Notes what the shell is asked, then declines as the user would.
BOOL WINAPI NotingShellExecuteEx(SHELLEXECUTEINFOW* info) {
  ++shellRequest.calls;
  shellRequest.file = Text(info->lpFile);
  shellRequest.parameters = Text(info->lpParameters);
  SetLastError(ERROR_CANCELLED);
  return FALSE;
}

// The exit code of `process` once it has ended (ten seconds at most); 0xDEAD when not.
DWORD ExitCodeOf(const ScopedKernelHandle& process) {
  DWORD code = 0xDEAD;
  if (!process.IsValid() || WaitForSingleObject(process.get(), 10000) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process.get(), &code)) {
    return 0xDEAD;
  }
  return code;
}

// The recorder as the program to start, under a name with spaces in a folder of its own,
// and a current directory elsewhere.
class StartProgramTest : public ScratchDirectory {
 protected:
  void SetUp() override {
    ScratchDirectory::SetUp();
    createProcessCalls = 0;
    shellRequest = ShellRequest();
    ASSERT_TRUE(CreateDirectoryA(PathOf("work dir").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(PathOf("current dir").c_str(), nullptr));
    program_ = PathOf("work dir\\setup tool.exe");
    ASSERT_TRUE(CopyFileA(RecorderExePath().c_str(), program_.c_str(), TRUE));
    record_ = PathOf("record.txt");
    ASSERT_TRUE(SetEnvironmentVariableA("STAGELIFT_RECORD", record_.c_str()));
    char old[MAX_PATH];
    DWORD length = GetCurrentDirectoryA(MAX_PATH, old);
    ASSERT_TRUE(length != 0 && length < MAX_PATH);
    oldDirectory_ = old;
    ASSERT_TRUE(SetCurrentDirectoryA(PathOf("current dir").c_str()));
  }
  void TearDown() override {
    SetCurrentDirectoryA(oldDirectory_.c_str());
    SetEnvironmentVariableA("STAGELIFT_RECORD", nullptr);
    // The recorder ends right after its record; its file cannot go before it has.
    for (int i = 0; i < 100 && !DeleteFileA(program_.c_str()) && Exists(program_); ++i) {
      Sleep(50);
    }
    ScratchDirectory::TearDown();
  }

  // Waits up to ten seconds for the recorder's record.
  bool WaitForRecord(Record& record) const {
    for (int i = 0; i < 200; ++i) {
      if (ReadRecord(record_, record)) return true;
      Sleep(50);
    }
    return false;
  }

  std::string program_;
  std::string record_;
  std::string oldDirectory_;
};

TEST_F(StartProgramTest, StartsAProgramThatNeedsElevationThroughTheShell) {
  // Refused with ERROR_ELEVATION_REQUIRED, the program is started with "runas": the same
  // file, the same --path parameter and the launcher's current directory.
  createProcessError = ERROR_ELEVATION_REQUIRED;
  ScopedStartFunctionsForTesting seam(RefusingCreateProcess, ForwardingShellExecuteEx);
  const std::string launcher = "D:\\Down loads\\Vendor Setup.exe";
  ASSERT_EQ(StartProgram(program_.c_str(), launcher.c_str(), nullptr, nullptr),
            LaunchFailure::None);
  EXPECT_EQ(createProcessCalls, 1);
  EXPECT_EQ(shellRequest.calls, 1);
  EXPECT_EQ(shellRequest.verb, "runas");
  EXPECT_EQ(shellRequest.file, program_);
  EXPECT_EQ(shellRequest.parameters, "--path=\"" + launcher + "\"");
  EXPECT_EQ(shellRequest.directory, PathOf("current dir"));
  EXPECT_EQ(shellRequest.mask, static_cast<ULONG>(SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI));
  EXPECT_EQ(shellRequest.show, SW_SHOWNORMAL);

  Record record;
  ASSERT_TRUE(WaitForRecord(record)) << "the program did not run";
  EXPECT_EQ(record.commandLine, "\"" + program_ + "\" --path=\"" + launcher + "\"");
  EXPECT_EQ(record.currentDirectory, PathOf("current dir"));
  EXPECT_EQ(record.modulePath, program_);
}

TEST_F(StartProgramTest, OtherRefusalsAndADeclinedElevationStartNothing) {
  // Only the need for elevation goes to the shell, and a user who declines it is not
  // asked again: the program is then not started at all.
  static const struct {
    DWORD error;
    ShellExecuteExFunction shell;
    int shellCalls;
    LaunchFailure failure;
  } cases[] = {
      {ERROR_ACCESS_DENIED, ForwardingShellExecuteEx, 0, LaunchFailure::ProgramNotStarted},
      {ERROR_FILE_NOT_FOUND, ForwardingShellExecuteEx, 0, LaunchFailure::ProgramNotStarted},
      {ERROR_BAD_EXE_FORMAT, ForwardingShellExecuteEx, 0, LaunchFailure::ProgramNotStarted},
      {ERROR_ELEVATION_REQUIRED, DecliningShellExecuteEx, 1, LaunchFailure::ElevationDeclined},
      {ERROR_ELEVATION_REQUIRED, FailingShellExecuteEx, 1, LaunchFailure::ProgramNotStarted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    createProcessError = c.error;
    createProcessCalls = 0;
    shellRequest = ShellRequest();
    ScopedStartFunctionsForTesting seam(RefusingCreateProcess, c.shell);
    ScopedKernelHandle process;
    EXPECT_EQ(StartProgram(program_.c_str(), "D:\\Setup.exe", L"/quiet", &process), c.failure);
    EXPECT_FALSE(process.IsValid());
    EXPECT_EQ(createProcessCalls, 1);
    EXPECT_EQ(shellRequest.calls, c.shellCalls);
  }
  Sleep(500);
  EXPECT_FALSE(Exists(record_)) << "a program was started";
}

TEST_F(StartProgramTest, StartsDirectlyWithoutTheShellOtherwise) {
  // With the seam gone, CreateProcessA itself starts the program; the shell is not asked.
  { ScopedStartFunctionsForTesting seam(RefusingCreateProcess, ForwardingShellExecuteEx); }
  ScopedStartFunctionsForTesting shellOnly(nullptr, ForwardingShellExecuteEx);
  ASSERT_EQ(StartProgram(program_.c_str(), "D:\\Setup.exe", nullptr, nullptr), LaunchFailure::None);
  EXPECT_EQ(createProcessCalls, 0);
  EXPECT_EQ(shellRequest.calls, 0);
  Record record;
  ASSERT_TRUE(WaitForRecord(record)) << "the program did not run";
  EXPECT_EQ(record.commandLine, "\"" + program_ + "\" --path=\"D:\\Setup.exe\"");
  EXPECT_EQ(record.currentDirectory, PathOf("current dir"));
}

TEST_F(StartProgramTest, BothStartsPassTheArgumentsAndHandBackTheProcessToWaitFor) {
  // The plain start and the elevated one give the program the same command line, the
  // launcher's arguments after --path; a caller that waits gets the process either way
  // (the shell asked with SEE_MASK_NOCLOSEPROCESS) and reads its exit code.
  const std::wstring arguments = L"/v\"/qn INSTALLDIR=\\\"C:\\A B\\\"\" \u4e2d";
  const std::string expected =
      "\"" + program_ + "\" --path=\"D:\\Setup.exe\" " + Text(arguments.c_str());
  for (bool elevated : {false, true}) {
    SCOPED_TRACE(elevated ? "elevated" : "plain");
    DeleteFileA(record_.c_str());
    createProcessError = ERROR_ELEVATION_REQUIRED;
    shellRequest = ShellRequest();
    ScopedStartFunctionsForTesting seam(elevated ? RefusingCreateProcess : nullptr,
                                        ForwardingShellExecuteEx);
    ASSERT_TRUE(SetEnvironmentVariableA("STAGELIFT_EXIT_CODE", "3010"));
    ScopedKernelHandle process;
    ASSERT_EQ(StartProgram(program_.c_str(), "D:\\Setup.exe", arguments.c_str(), &process),
              LaunchFailure::None);
    SetEnvironmentVariableA("STAGELIFT_EXIT_CODE", nullptr);
    EXPECT_EQ(ExitCodeOf(process), 3010u);
    if (elevated) {
      EXPECT_EQ(shellRequest.mask, static_cast<ULONG>(SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI |
                                                      SEE_MASK_NOCLOSEPROCESS));
    }
    Record record;
    ASSERT_TRUE(WaitForRecord(record)) << "the program did not run";
    EXPECT_EQ(record.commandLine, expected);
  }
}

TEST_F(StartProgramTest, EveryProcessOfTheProgramJoinsItsJobAndIsWaitedFor) {
  // The program hands a file to a process of its own and ends at once. The plain start
  // puts the program into the job before it runs; the elevated one gets it back from the
  // shell only after that process has started and the program has ended, and adopts it. Either way
  // the wait ends only once that process has ended, and the exit code is the program's own.
  const std::string release = PathOf("release");
  holderMarker = record_ + ".held";
  for (bool elevated : {false, true}) {
    SCOPED_TRACE(elevated ? "elevated" : "plain");
    DeleteFileA(release.c_str());
    createProcessError = ERROR_ELEVATION_REQUIRED;
    ScopedStartFunctionsForTesting seam(elevated ? RefusingCreateProcess : nullptr,
                                        LateShellExecuteEx);
    ASSERT_TRUE(SetEnvironmentVariableA("STAGELIFT_RECORD_GRANDCHILD", "held.txt"));
    ASSERT_TRUE(SetEnvironmentVariableA("STAGELIFT_RECORD_HOLD", release.c_str()));
    ASSERT_TRUE(SetEnvironmentVariableA("STAGELIFT_EXIT_CODE", "1641"));
    ProcessTree tree;
    ASSERT_TRUE(tree.Create());
    ScopedKernelHandle process;
    const LaunchFailure started =
        StartProgram(program_.c_str(), "D:\\Setup.exe", nullptr, &process, tree.job());
    for (const char* name :
         {"STAGELIFT_RECORD_GRANDCHILD", "STAGELIFT_RECORD_HOLD", "STAGELIFT_EXIT_CODE"}) {
      SetEnvironmentVariableA(name, nullptr);
    }
    ASSERT_EQ(started, LaunchFailure::None);
    EXPECT_EQ(ExitCodeOf(process), 1641u);
    ScopedKernelHandle holder(OpenProcessNamed("record.txt.grandchild.exe"));
    ASSERT_TRUE(holder.IsValid()) << "the program's own process is not running";
    EXPECT_TRUE(InJob(tree.job(), GetProcessId(holder.get())))
        << "the program's own process is outside the job";
    // Released a second after the program's end, which the wait must outlast.
    const DWORD begin = GetTickCount();
    HANDLE releaser = CreateThread(nullptr, 0, ReleaseAfterASecond,
                                   const_cast<char*>(release.c_str()), 0, nullptr);
    ASSERT_NE(releaser, nullptr);
    EXPECT_TRUE(tree.Wait(process.get()));
    EXPECT_GE(GetTickCount() - begin, 900u) << "the wait ended before the program's process";
    EXPECT_EQ(WaitForSingleObject(holder.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
    WaitForSingleObject(releaser, INFINITE);
    CloseHandle(releaser);
  }
}

TEST_F(StartProgramTest, ACommandLineTooLongStartsNothing) {
  // 32,766 units fit in all; the arguments that take one more are refused before any
  // start is tried, never cut short.
  ScopedStartFunctionsForTesting seam(RefusingCreateProcess, ForwardingShellExecuteEx);
  createProcessError = ERROR_ACCESS_DENIED;
  const size_t fixed = program_.size() + 2 + 1 + 8 + strlen("D:\\S.exe") + 1;
  const size_t room = 32766 - fixed - 1;
  for (size_t length : {room, room + 1}) {
    SCOPED_TRACE(length);
    createProcessCalls = 0;
    const std::wstring arguments(length, L'a');
    EXPECT_EQ(
        StartProgram(program_.c_str(), "D:\\S.exe", arguments.c_str(), nullptr),
        length <= room ? LaunchFailure::ProgramNotStarted : LaunchFailure::CommandLineTooLong);
    EXPECT_EQ(createProcessCalls, length <= room ? 1 : 0);
  }
}

TEST_F(StartProgramTest, APackageIsInstalledByTheSystemFoldersMsiexecBothWays) {
  // Both starts name msiexec.exe by the system folder's full path, the package and the
  // launcher's folder and name as properties, and the arguments after them.
  char system[MAX_PATH];
  const UINT length = GetSystemDirectoryA(system, MAX_PATH);
  ASSERT_TRUE(length != 0 && length < MAX_PATH);
  const std::string msiexec = std::string(system) + "\\msiexec.exe";
  const std::string package = PathOf("work dir\\Acme Product.msi");
  const std::string launcher = PathOf("dist\\Acme Setup.exe");
  const std::string parameters = "/i \"" + package + "\" SETUPEXEDIR=\"" + PathOf("dist") +
                                 "\" SETUPEXENAME=\"Acme Setup.exe\" /qn REBOOT=ReallySuppress";
  ScopedStartFunctionsForTesting seam(NotingCreateProcess, DecliningShellExecuteEx);
  ScopedKernelHandle process;
  EXPECT_EQ(StartProgram(package.c_str(), launcher.c_str(), L"/qn REBOOT=ReallySuppress", &process,
                         nullptr, ProgramKind::Msi),
            LaunchFailure::ElevationDeclined);
  EXPECT_EQ(createProcessCalls, 1);
  EXPECT_EQ(createdLine, "\"" + msiexec + "\" " + parameters);
  ASSERT_EQ(shellRequest.calls, 1);
  EXPECT_FALSE(process.IsValid());
  // What the shell was asked, noted by a forwarding stand-in that then declines.
  ScopedStartFunctionsForTesting noting(NotingCreateProcess, NotingShellExecuteEx);
  StartProgram(package.c_str(), launcher.c_str(), L"/qn REBOOT=ReallySuppress", nullptr, nullptr,
               ProgramKind::Msi);
  EXPECT_EQ(shellRequest.file, msiexec);
  EXPECT_EQ(shellRequest.parameters, parameters);
}

}  // namespace
