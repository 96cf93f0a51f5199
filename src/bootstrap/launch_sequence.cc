#include "bootstrap/launch_sequence.h"

#include <string.h>
#include <windows.h>

#include "bootstrap/extract_entry.h"
#include "bootstrap/launch_names.h"
#include "bootstrap/process_tree.h"
#include "bootstrap/start_program.h"
#include "bootstrap/work_directory.h"
#include "cleanup/restart_requests.h"
#include "format/heap_buffer.h"
#include "format/payload_format.h"
#include "format/payload_reader.h"
#include "fs/compose.h"
#include "fs/disk_file.h"
#include "fs/narrow_string.h"
#include "fs/scoped_handle.h"

namespace {

// Why ExtractPayloadEntries failed, from the error it left.
LaunchFailure ExtractionFailure() {
  switch (GetLastError()) {
    case ERROR_FILE_CORRUPT:
      return LaunchFailure::DamagedPayload;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return LaunchFailure::DiskFull;
    default:
      return LaunchFailure::CannotWriteFiles;
  }
}

// Starts the program and, with `wait`, waits for it and removes the work directory.
LaunchFailure RunProgram(const LaunchOptions& options, const char* programPath,
                         const char* launcherPath, uint32_t& exitCode) {
  const wchar_t* arguments = options.passArguments
                                 ? reinterpret_cast<const wchar_t*>(FindArgumentTail(
                                       reinterpret_cast<const char16_t*>(GetCommandLineW())))
                                 : nullptr;
  if (!options.wait) {
    StartProgram(programPath, launcherPath, arguments, nullptr);
    return LaunchFailure::None;
  }
  // Scheduled before the wait, so that a launcher ended while it waits (a deployment
  // tool's time-out) leaves nothing behind for good.
  WorkDirectory& directory = GetWorkDirectory();
  directory.ScheduleRemoval();
  // The program's whole tree is waited for: a setup that starts its second stage and
  // ends at once still needs its files.
  ProcessTree tree;
  tree.Create();
  ScopedKernelHandle process;
  LaunchFailure failure = StartProgram(programPath, launcherPath, arguments, &process, tree.job());
  if (failure == LaunchFailure::None) {
    DWORD code = 0;
    if (!process.IsValid() || !tree.Wait(process.get()) ||
        !GetExitCodeProcess(process.get(), &code)) {
      failure = LaunchFailure::ProgramNotStarted;
    }
    exitCode = code;
  }
  directory.RemoveNow();
  return failure;
}

}  // namespace

LaunchFailure LaunchSequence(const LaunchOptions& options, uint32_t& exitCode) {
  exitCode = 0;
  char launcherPath[PathBufferSize];
  DWORD length = GetModuleFileNameA(nullptr, launcherPath, PathBufferSize);
  // A path of 260 characters or more comes back cut short; it would name another file.
  if (length == 0 || length >= PathBufferSize) return LaunchFailure::DamagedPayload;

  DiskFile own;
  if (!own.Open(launcherPath)) return LaunchFailure::DamagedPayload;
  PayloadTrailer trailer;
  if (!ReadPayloadTrailer(own, trailer)) return LaunchFailure::DamagedPayload;
  HeapBuffer rows;
  if (!ReadPayloadDirectory(own, trailer, rows)) return LaunchFailure::DamagedPayload;
  if (trailer.entryCount == 0) return LaunchFailure::None;

  // The names of the rows the extraction can reach, for the work directory to schedule
  // all of them for the restart in one request.
  HeapBuffer names;
  HeapBuffer namePointers;
  uint32_t named = 0;
  if (names.Allocate(static_cast<size_t>(trailer.entryCount) * PayloadNameSize) &&
      namePointers.Allocate(sizeof(const char*) * trailer.entryCount)) {
    const char** pointers = reinterpret_cast<const char**>(namePointers.get());
    for (; named < trailer.entryCount; ++named) {
      PayloadEntry entry;
      PayloadRow::At(rows.get(), named).Decode(entry);
      if (!IsReadablePayloadEntry(entry)) break;
      char* name =
          reinterpret_cast<char*>(names.get()) + static_cast<size_t>(named) * PayloadNameSize;
      memcpy(name, entry.name, PayloadNameSize);
      pointers[named] = name;
    }
    SetWorkDirectoryFileNames(pointers, named);
  }

  NarrowString programPath;
  const bool extracted = ExtractPayloadEntries(own, rows.get(), trailer.entryCount, programPath);
  SetWorkDirectoryFileNames(nullptr, 0);
  if (!extracted) {
    const LaunchFailure failure = ExtractionFailure();
    // A launcher that waits is done: what it extracted goes at once. One that does not
    // leaves it for the restart, with the requests of the rows it never wrote withdrawn.
    if (HasWorkDirectory() && !GetWorkDirectory().path.empty()) {
      if (options.wait) {
        GetWorkDirectory().RemoveNow();
      } else {
        WithdrawUnwrittenDeletions(GetWorkDirectory().path.c_str());
      }
    }
    return failure;
  }
  if (programPath.empty()) return LaunchFailure::None;
  return RunProgram(options, programPath.c_str(), launcherPath, exitCode);
}
