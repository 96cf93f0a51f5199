#include "bootstrap/start_program.h"

#include "bootstrap/launch_names.h"
#include "bootstrap/process_tree.h"
#include "format/heap_buffer.h"
#include "fs/compose.h"
#include "fs/system_library.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the system's wide text is UTF-16");

namespace {

CreateProcessFunction createProcessFunction = CreateProcessW;
ShellExecuteExFunction shellExecuteExForTesting = nullptr;

// `text` from the ANSI code page into `wide` of PathBufferSize units. False when it is
// not valid text there or does not fit: a path with a character replaced names another
// file.
bool WidenPath(const char* text, wchar_t* wide) {
  return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, wide, PathBufferSize) > 0;
}

// Starts the program through the shell's "runas" verb, which asks the user to let it run
// with administrator rights. The shell is loaded here only: the launcher imports nothing
// that a plain start does not need. It waits until the shell has started the program
// (SEE_MASK_NOASYNC), since the launcher may end right after, and shows no error box of
// the shell's own (SEE_MASK_FLAG_NO_UI). The current directory is passed on explicitly:
// an elevated program would otherwise start in the system directory. A caller that waits
// gets the program's process handle (SEE_MASK_NOCLOSEPROCESS).
LaunchFailure StartElevated(const wchar_t* programPath, const wchar_t* parameters,
                            ScopedKernelHandle* process, HANDLE job) {
  wchar_t directory[PathBufferSize];
  DWORD length = GetCurrentDirectoryW(PathBufferSize, directory);
  if (length == 0 || length >= PathBufferSize) return LaunchFailure::ProgramNotStarted;

  SystemLibrary shell;
  ShellExecuteExFunction shellExecuteEx = nullptr;
  if (!shell.Load("shell32.dll")) return LaunchFailure::ProgramNotStarted;
  shell.Find("ShellExecuteExW", shellExecuteEx);
  if (shellExecuteExForTesting != nullptr) shellExecuteEx = shellExecuteExForTesting;
  if (shellExecuteEx == nullptr) return LaunchFailure::ProgramNotStarted;
  SHELLEXECUTEINFOW execute = {};
  execute.cbSize = sizeof execute;
  execute.fMask =
      SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | (process != nullptr ? SEE_MASK_NOCLOSEPROCESS : 0);
  execute.lpVerb = L"runas";
  execute.lpFile = programPath;
  execute.lpParameters = parameters;
  execute.lpDirectory = directory;
  execute.nShow = SW_SHOWNORMAL;
  if (!shellExecuteEx(&execute)) {
    return GetLastError() == ERROR_CANCELLED ? LaunchFailure::ElevationDeclined
                                             : LaunchFailure::ProgramNotStarted;
  }
  if (process != nullptr) *process->Receive() = execute.hProcess;
  // Running already, perhaps ended: whatever it started before this is adopted.
  if (job != nullptr && execute.hProcess != nullptr) {
    AssignProcessToJobObject(job, execute.hProcess);
    AdoptEarlyDescendants(job, execute.hProcess);
  }
  return LaunchFailure::None;
}

// The system folder's msiexec.exe into `path` of PathBufferSize units. False when the
// folder cannot be read or the path does not fit.
bool FindMsiexec(wchar_t* path) {
  const wchar_t name[] = L"\\msiexec.exe";
  const UINT length = GetSystemDirectoryW(path, PathBufferSize);
  if (length == 0 || length + sizeof name / sizeof name[0] > PathBufferSize) return false;
  for (size_t i = 0; i < sizeof name / sizeof name[0]; ++i) path[length + i] = name[i];
  return true;
}

}  // namespace

LaunchFailure StartProgram(const char* programPath, const char* launcherPath,
                           const wchar_t* arguments, ScopedKernelHandle* process, HANDLE job,
                           ProgramKind kind) {
  wchar_t program[PathBufferSize];
  wchar_t launcher[PathBufferSize];
  if (!WidenPath(programPath, program) || !WidenPath(launcherPath, launcher)) {
    return LaunchFailure::ProgramNotStarted;
  }
  // What is started: the program itself, or msiexec.exe for a package.
  wchar_t msiexec[PathBufferSize];
  const bool package = kind == ProgramKind::Msi;
  if (package && !FindMsiexec(msiexec)) return LaunchFailure::ProgramNotStarted;
  // Up to 64 KB: on the heap, not the stack.
  HeapBuffer block;
  if (!block.Allocate(CommandLineCapacity * sizeof(wchar_t))) {
    return LaunchFailure::ProgramNotStarted;
  }
  char16_t* commandLine = reinterpret_cast<char16_t*>(block.get());
  size_t parametersStart = 0;
  const char16_t* wideArguments = reinterpret_cast<const char16_t*>(arguments);
  if (!(package
            ? ComposeMsiCommandLine(reinterpret_cast<const char16_t*>(msiexec),
                                    reinterpret_cast<const char16_t*>(program),
                                    reinterpret_cast<const char16_t*>(launcher), wideArguments,
                                    commandLine, CommandLineCapacity, parametersStart)
            : ComposeProgramCommandLine(reinterpret_cast<const char16_t*>(program),
                                        reinterpret_cast<const char16_t*>(launcher), wideArguments,
                                        commandLine, CommandLineCapacity, parametersStart))) {
    return LaunchFailure::CommandLineTooLong;
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  const DWORD suspended = job != nullptr ? CREATE_SUSPENDED : 0;
  if (createProcessFunction(nullptr, reinterpret_cast<wchar_t*>(commandLine), nullptr, nullptr,
                            FALSE, NORMAL_PRIORITY_CLASS | suspended, nullptr, nullptr, &startup,
                            &started)) {
    // Assigned before its first instruction: nothing it starts can be outside the job.
    if (job != nullptr) {
      AssignProcessToJobObject(job, started.hProcess);
      ResumeThread(started.hThread);
    }
    CloseHandle(started.hThread);
    if (process != nullptr) {
      *process->Receive() = started.hProcess;
    } else {
      CloseHandle(started.hProcess);
    }
    return LaunchFailure::None;
  }
  if (GetLastError() != ERROR_ELEVATION_REQUIRED) return LaunchFailure::ProgramNotStarted;
  return StartElevated(package ? msiexec : program,
                       reinterpret_cast<const wchar_t*>(commandLine + parametersStart), process,
                       job);
}

ScopedStartFunctionsForTesting::ScopedStartFunctionsForTesting(
    CreateProcessFunction createProcess, ShellExecuteExFunction shellExecuteEx)
    : previousCreateProcess_(createProcessFunction),
      previousShellExecuteEx_(shellExecuteExForTesting) {
  createProcessFunction = createProcess != nullptr ? createProcess : CreateProcessW;
  shellExecuteExForTesting = shellExecuteEx;
}

ScopedStartFunctionsForTesting::~ScopedStartFunctionsForTesting() {
  createProcessFunction = previousCreateProcess_;
  shellExecuteExForTesting = previousShellExecuteEx_;
}
