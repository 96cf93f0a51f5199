#include "cleanup/delete_at_restart.h"

#include <stdint.h>
#include <string.h>
#include <windows.h>

#include "cleanup/rename_line.h"
#include "cleanup/restart_record.h"
#include "fs/compose.h"
#include "fs/scoped_handle.h"

namespace {

bool deletionRefused = false;

// "<Windows directory>\WinInit.Ini" into `path` of PathBufferSize bytes. False when the
// directory cannot be had or the name would not fit; `path` then holds nothing usable.
bool GetWinInitPath(char* path) {
  char windowsDirectory[PathBufferSize];
  // Nonzero and below the size: the directory and its terminator are in the buffer.
  // Anything else (0 for a failure, the size needed when it is too small) leaves the
  // buffer without a usable path.
  UINT length = GetWindowsDirectoryA(windowsDirectory, PathBufferSize);
  if (length == 0 || length >= PathBufferSize) return false;
  return ComposeText(path, PathBufferSize, windowsDirectory, "\\WinInit.Ini");
}

// Maps the open file `file` of `length` bytes with room for the edit (`mappingSize`
// bytes, which grows the file to that size) and puts `line` into it. True with
// `finalLength` the edited length. False when the mapping or its view cannot be made;
// `finalLength` is then not written. The view and then the mapping are released
// before this returns, so that the caller can set the file's end.
bool EditThroughMapping(HANDLE file, uint32_t length, uint32_t mappingSize, const char* line,
                        size_t lineLength, uint32_t& finalLength) {
  ScopedKernelHandle mapping(
      CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, mappingSize, nullptr));
  if (!mapping.IsValid()) return false;
  ScopedView view(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 0));
  if (!view.IsValid()) return false;
  size_t edited = 0;
  if (!InsertRenameLine(static_cast<char*>(view.get()), mappingSize, length, line, lineLength,
                        edited)) {
    return false;  // Cannot happen: the mapping has room for either outcome.
  }
  finalLength = static_cast<uint32_t>(edited);
  return true;
}

// Sets the end of `file` at `length`. The end is set only once the file position is
// known to stand there: after a failed seek, SetEndOfFile would cut the file wherever
// the position happened to be.
void SetFileEnd(HANDLE file, uint32_t length) {
  LARGE_INTEGER distance;
  distance.QuadPart = length;
  LARGE_INTEGER position;
  if (!SetFilePointerEx(file, distance, &position, FILE_BEGIN) ||
      position.QuadPart != distance.QuadPart) {
    return;
  }
  SetEndOfFile(file);
}

}  // namespace

namespace {

// The request for `path` under its short form, or as it stands; kept in the record.
bool ScheduleDeletion(const char* path) {
  char shortPath[PathBufferSize];
  DWORD length = GetShortPathNameA(path, shortPath, PathBufferSize);
  // No short form (a path that does not exist, or one whose short form would not fit):
  // the buffer holds nothing usable, so the path goes as it stands, if it is a path the
  // system can name at all.
  const char* recorded = path;
  if (length != 0 && length < PathBufferSize) {
    recorded = shortPath;
  } else if (strlen(path) >= PathBufferSize) {
    return false;
  }
  const RequestPlace place = RecordMoveAtRestart(recorded, nullptr);
  if (place == RequestPlace::None) return false;
  KeepDeletionRequest(path, recorded, place);
  return true;
}

}  // namespace

bool DeleteAtRestart(const char* path) {
  bool scheduleAgain = false;
  if (FindPlannedDeletion(path, scheduleAgain) && !scheduleAgain) return true;
  if (ScheduleDeletion(path)) return true;
  deletionRefused = true;
  return false;
}

bool AnyDeletionAtRestartRefused() { return deletionRefused; }

RequestPlace RecordMoveAtRestart(const char* source, const char* target) {
  if (MoveFileExA(source, target, MOVEFILE_DELAY_UNTIL_REBOOT)) return RequestPlace::List;
  return AddRenameRequestToIni(source, target) ? RequestPlace::Ini : RequestPlace::None;
}

bool MoveAtRestart(const char* source, const char* target) {
  return RecordMoveAtRestart(source, target) != RequestPlace::None;
}

bool AddRenameRequestToIni(const char* source, const char* target) {
  char line[RenameLineBufferSize];
  size_t lineLength = 0;
  if (!BuildRenameLine(line, sizeof(line), source, target, lineLength)) return false;
  char iniPath[PathBufferSize];
  if (!GetWinInitPath(iniPath)) return false;

  ScopedFile file(CreateFileA(iniPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid()) return false;
  DWORD high = 0;
  const DWORD length = GetFileSize(file.get(), &high);
  // A file of 4 GiB or more, or one the edit would take there, is left as it is: its
  // length cannot be handled as a 32-bit count, and setting its end would cut it. (A
  // failed GetFileSize reads as 0xFFFFFFFF and is refused here too.)
  const uint32_t room = static_cast<uint32_t>(lineLength + RenameSectionHeaderLength);
  if (high != 0 || length > UINT32_MAX - room) return false;

  uint32_t finalLength = length;
  const bool recorded =
      EditThroughMapping(file.get(), length, length + room, line, lineLength, finalLength);
  // After an edit this trims the spare room; after a failure it gives the file back its
  // old length, whatever the mapping did to it.
  SetFileEnd(file.get(), finalLength);
  return recorded;
}
