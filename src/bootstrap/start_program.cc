#include "bootstrap/start_program.h"

#include "bootstrap/launch_names.h"
#include "fs/compose.h"
#include "fs/system_library.h"

namespace {

CreateProcessFunction createProcessFunction = CreateProcessA;
ShellExecuteExFunction shellExecuteExForTesting = nullptr;

// Starts the program through the shell's "runas" verb, which asks the user to let it run
// with administrator rights. The shell is loaded here only: the launcher imports nothing
// that a plain start does not need. It waits until the shell has started the program
// (SEE_MASK_NOASYNC), since the launcher ends right after, and shows no error box of the
// shell's own (SEE_MASK_FLAG_NO_UI). The current directory is passed on explicitly: an
// elevated program would otherwise start in the system directory.
bool StartElevated(const char* programPath, const char* parameters) {
  char directory[PathBufferSize];
  DWORD length = GetCurrentDirectoryA(sizeof directory, directory);
  if (length == 0 || length >= sizeof directory) return false;

  SystemLibrary shell;
  ShellExecuteExFunction shellExecuteEx = nullptr;
  if (!shell.Load("shell32.dll")) return false;
  shell.Find("ShellExecuteExA", shellExecuteEx);
  if (shellExecuteExForTesting != nullptr) shellExecuteEx = shellExecuteExForTesting;
  if (shellExecuteEx == nullptr) return false;
  SHELLEXECUTEINFOA execute = {};
  execute.cbSize = sizeof execute;
  execute.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  execute.lpVerb = "runas";
  execute.lpFile = programPath;
  execute.lpParameters = parameters;
  execute.lpDirectory = directory;
  execute.nShow = SW_SHOWNORMAL;
  return shellExecuteEx(&execute) != FALSE;
}

}  // namespace

bool StartProgram(const char* programPath, const char* launcherPath) {
  char commandLine[CommandLineBufferSize];
  if (!FormatCommandLine(programPath, launcherPath, commandLine)) return false;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (createProcessFunction(nullptr, commandLine, nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                            nullptr, nullptr, &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
  }
  if (GetLastError() != ERROR_ELEVATION_REQUIRED) return false;
  char parameters[CommandLineBufferSize];
  if (!FormatProgramParameters(launcherPath, parameters)) return false;
  return StartElevated(programPath, parameters);
}

ScopedStartFunctionsForTesting::ScopedStartFunctionsForTesting(
    CreateProcessFunction createProcess, ShellExecuteExFunction shellExecuteEx)
    : previousCreateProcess_(createProcessFunction),
      previousShellExecuteEx_(shellExecuteExForTesting) {
  createProcessFunction = createProcess != nullptr ? createProcess : CreateProcessA;
  shellExecuteExForTesting = shellExecuteEx;
}

ScopedStartFunctionsForTesting::~ScopedStartFunctionsForTesting() {
  createProcessFunction = previousCreateProcess_;
  shellExecuteExForTesting = previousShellExecuteEx_;
}
