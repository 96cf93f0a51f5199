#include "bootstrap/launch_sequence.h"

#include <windows.h>

#include "bootstrap/extract_entry.h"
#include "format/heap_buffer.h"
#include "format/payload_format.h"
#include "format/payload_reader.h"
#include "bootstrap/start_program.h"
#include "fs/compose.h"
#include "fs/disk_file.h"
#include "fs/narrow_string.h"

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
  if (!ExtractPayloadEntries(own, rows.get(), trailer.entryCount, programPath)) return false;
  if (!programPath.empty()) StartProgram(programPath.c_str(), launcherPath);
  return true;
}
