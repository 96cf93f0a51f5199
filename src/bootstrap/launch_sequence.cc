#include "bootstrap/launch_sequence.h"

#include <string.h>
#include <windows.h>

#include "bootstrap/extract_entry.h"
#include "bootstrap/extraction_progress.h"
#include "bootstrap/launch_names.h"
#include "bootstrap/process_tree.h"
#include "bootstrap/start_program.h"
#include "bootstrap/work_directory.h"
#include "cleanup/restart_requests.h"
#include "format/heap_buffer.h"
#include "format/payload_format.h"
#include "format/payload_reader.h"
#include "format/program_choice.h"
#include "fs/compose.h"
#include "fs/disk_file.h"
#include "fs/narrow_string.h"
#include "fs/scoped_handle.h"

namespace {

// Why ExtractPayloadEntries failed, from the error it left.
LaunchFailure ExtractionFailure(DWORD error) {
  switch (error) {
    case ERROR_CANCELLED:
      return LaunchFailure::Cancelled;
    case ERROR_FILE_CORRUPT:
      return LaunchFailure::DamagedPayload;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return LaunchFailure::DiskFull;
    default:
      return LaunchFailure::CannotWriteFiles;
  }
}

// One extraction on a thread of its own: what ExtractPayloadEntries takes, and what it
// gave back with the error it left on that thread.
struct ExtractionJob {
  DiskFile* own;
  const unsigned char* rows;
  uint32_t count;
  NarrowString* programPath;
  bool extracted = false;
  DWORD error = 0;
};

DWORD WINAPI ExtractionThread(void* parameter) {
  ExtractionJob& job = *static_cast<ExtractionJob*>(parameter);
  job.extracted = ExtractPayloadEntries(*job.own, job.rows, job.count, *job.programPath);
  job.error = job.extracted ? 0 : GetLastError();
  return 0;
}

// Extracts the rows as ExtractPayloadEntries does; with the progress window, on a thread
// of its own while this one watches. False, with the error in `error`, as
// ExtractPayloadEntries fails; also, with ERROR_CANCELLED, when the user cancelled, even
// after the last row was written.
bool Extract(const LaunchOptions& options, DiskFile& own, const unsigned char* rows, uint32_t count,
             NarrowString& programPath, DWORD& error) {
  ExtractionJob job{&own, rows, count, &programPath};
  if (!options.progress) {
    ExtractionThread(&job);
    error = job.error;
    return job.extracted;
  }
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    PayloadEntry entry;
    PayloadRow::At(rows, i).Decode(entry);
    total += entry.inflatedSize;
  }
  ExtractionProgress progress(total);
  {
    ScopedExtractionProgress attached(progress);
    ScopedKernelHandle thread(CreateThread(nullptr, 0, ExtractionThread, &job, 0, nullptr));
    if (thread.IsValid()) {
      WatchExtraction(thread.get(), progress, options.progressTexts, options.progressMayShow);
    } else {
      ExtractionThread(&job);
    }
  }
  error = job.error;
  if (job.extracted && progress.CancelRequested()) {
    error = ERROR_CANCELLED;
    return false;
  }
  return job.extracted;
}

// Starts the program and, with `wait`, waits for it and removes the work directory.
LaunchFailure RunProgram(const LaunchOptions& options, const char* programPath, ProgramKind kind,
                         const char* launcherPath, uint32_t& exitCode) {
  const wchar_t* arguments = options.passArguments
                                 ? reinterpret_cast<const wchar_t*>(FindArgumentTail(
                                       reinterpret_cast<const char16_t*>(GetCommandLineW())))
                                 : nullptr;
  if (!options.wait) {
    StartProgram(programPath, launcherPath, arguments, nullptr, nullptr, kind);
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
  LaunchFailure failure =
      StartProgram(programPath, launcherPath, arguments, &process, tree.job(), kind);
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
  const uint32_t program = static_cast<uint32_t>(ChooseProgramRowOfDirectory(
      rows.get(), trailer.entryCount, options.programName, options.programNameLength));
  // Nothing to wait for: ended before anything is written.
  if (program == trailer.entryCount && options.wait) return LaunchFailure::ProgramNotStarted;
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

  // The extraction's own account of the last ".exe" is not the program choice's.
  NarrowString lastExe;
  DWORD error = 0;
  const bool extracted = Extract(options, own, rows.get(), trailer.entryCount, lastExe, error);
  SetWorkDirectoryFileNames(nullptr, 0);
  if (!extracted) {
    const LaunchFailure failure = ExtractionFailure(error);
    // A launcher that waits is done, and so is one the user cancelled: what it extracted
    // goes at once. One that does not leaves it for the restart, with the requests of the
    // rows it never wrote withdrawn.
    if (HasWorkDirectory() && !GetWorkDirectory().path.empty()) {
      if (options.wait || failure == LaunchFailure::Cancelled) {
        GetWorkDirectory().RemoveNow();
      } else {
        WithdrawUnwrittenDeletions(GetWorkDirectory().path.c_str());
      }
    }
    return failure;
  }
  if (program == trailer.entryCount) return LaunchFailure::None;
  const char* name = reinterpret_cast<const char*>(PayloadRow::At(rows.get(), program).nameField());
  char programPath[PathBufferSize];
  if (!ComposeText(programPath, sizeof programPath, GetWorkDirectory().path.c_str(), name)) {
    if (options.wait) GetWorkDirectory().RemoveNow();
    return LaunchFailure::ProgramNotStarted;
  }
  return RunProgram(options, programPath, ProgramKindOf(name, strlen(name)), launcherPath,
                    exitCode);
}
