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

// Inflates one row and writes it as a file of the work directory. A row whose name
// ends in ".exe" becomes the program to start, replacing any earlier one. A file that
// cannot be written in full (on a full disk, say) is closed and deleted again: it is
// not scheduled, so left there it would stay for good and keep the work directory too.
bool ExtractEntry(DiskFile& own, const PayloadEntry& entry, NarrowString& programPath) {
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
    DeleteFileA(target);
    return false;
  }
  DeleteAtRestart(target);
  if (IsProgramName(entry.name) && !programPath.Assign(target)) return false;
  return true;
}

// Starts the program and lets it run on by itself; whether it started is not reported.
void StartProgram(const char* programPath, const char* launcherPath) {
  char commandLine[CommandLineBufferSize];
  if (!FormatCommandLine(programPath, launcherPath, commandLine)) return;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                     nullptr, nullptr, &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
}

}  // namespace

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
    if (!ExtractEntry(own, entry, programPath)) return false;
  }
  if (!programPath.empty()) StartProgram(programPath.c_str(), launcherPath);
  return true;
}
