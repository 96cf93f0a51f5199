#include "bootstrap/launch_sequence.h"

#include <windows.h>

#include "bootstrap/heap_buffer.h"
#include "bootstrap/launch_names.h"
#include "bootstrap/payload_format.h"
#include "bootstrap/payload_reader.h"
#include "bootstrap/work_directory.h"
#include "cleanup/delete_at_restart.h"
#include "fs/compose.h"
#include "fs/disk_file.h"
#include "fs/narrow_string.h"

namespace {

DeleteFileFunction deleteFileFunction = DeleteFileA;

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

  HMODULE shell = LoadLibraryA("shell32.dll");
  if (shell == nullptr) return false;
  auto shellExecuteEx = reinterpret_cast<ShellExecuteExFunction>(
      reinterpret_cast<void*>(GetProcAddress(shell, "ShellExecuteExA")));
  if (shellExecuteExForTesting != nullptr) shellExecuteEx = shellExecuteExForTesting;
  bool started = false;
  if (shellExecuteEx != nullptr) {
    SHELLEXECUTEINFOA execute = {};
    execute.cbSize = sizeof execute;
    execute.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    execute.lpVerb = "runas";
    execute.lpFile = programPath;
    execute.lpParameters = parameters;
    execute.lpDirectory = directory;
    execute.nShow = SW_SHOWNORMAL;
    started = shellExecuteEx(&execute) != FALSE;
  }
  FreeLibrary(shell);
  return started;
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

bool ExtractPayloadEntry(DiskFile& own, const PayloadEntry& entry, NarrowString& programPath) {
  HeapBuffer contents;
  if (!InflatePayloadEntry(own, entry, contents)) return false;

  const NarrowString& directory = GetWorkDirectory().path;
  if (directory.empty()) return false;
  char target[PathBufferSize];
  if (!ComposeText(target, sizeof target, directory.c_str(), entry.name)) return false;

  DiskFile file;
  if (!file.Create(target)) return false;
  if (!file.WriteAt(0, entry.inflatedSize, contents.get())) {
    file.Close();
    if (!deleteFileFunction(target)) DeleteAtRestart(target);
    return false;
  }
  DeleteAtRestart(target);
  if (IsProgramName(entry.name) && !programPath.Assign(target)) return false;
  return true;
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

ScopedDeleteFileForTesting::ScopedDeleteFileForTesting(DeleteFileFunction deleteFile)
    : previous_(deleteFileFunction) {
  deleteFileFunction = deleteFile != nullptr ? deleteFile : DeleteFileA;
}

ScopedDeleteFileForTesting::~ScopedDeleteFileForTesting() { deleteFileFunction = previous_; }

bool LaunchSequence() {
  char launcherPath[PathBufferSize];
  DWORD length = GetModuleFileNameA(nullptr, launcherPath, PathBufferSize);
  // A path of 260 characters or more comes back cut short; it would name another file.
  if (length == 0 || length >= PathBufferSize) return false;

  DiskFile own;
  if (!own.Open(launcherPath)) return false;
  PayloadTrailer trailer;
  if (!ReadPayloadTrailer(own, trailer)) return false;
  HeapBuffer rows;
  if (!ReadPayloadDirectory(own, trailer, rows)) return false;
  if (trailer.entryCount == 0) return true;

  NarrowString programPath;
  for (uint32_t i = 0; i < trailer.entryCount; ++i) {
    PayloadEntry entry;
    DecodePayloadEntry(rows.get() + static_cast<size_t>(i) * PayloadEntrySize, entry);
    if (!ExtractPayloadEntry(own, entry, programPath)) return false;
  }
  if (!programPath.empty()) StartProgram(programPath.c_str(), launcherPath);
  return true;
}
