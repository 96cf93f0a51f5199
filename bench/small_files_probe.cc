// Where the time of many small files goes, step by step, under Wine: each step the
// launcher takes for a file, repeated for COUNT files of 2 KB in a fresh directory of
// TEMPDIR, timed apart. Prints microseconds per file for each step. Not a test.
//
//   small_files_probe COUNT TEMPDIR
//
// The requests to delete at restart are forgotten before and after; the scheduling is
// timed with the list empty and with the list already holding five runs' requests.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

#include "cleanup/delete_at_restart.h"
#include "format/payload_format.h"

namespace {

LARGE_INTEGER frequency;

double Now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return 1e6 * static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

void ForgetPendingRenames() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Session Manager", 0,
                    KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
    RegDeleteValueA(key, "PendingFileRenameOperations");
    RegCloseKey(key);
  }
}

void Report(const char* step, double microseconds, int count) {
  printf("%-52s %9.1f us a file\n", step, microseconds / count);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: small_files_probe COUNT TEMPDIR\n");
    return 2;
  }
  QueryPerformanceFrequency(&frequency);
  const int count = atoi(argv[1]);
  std::string dir = std::string(argv[2]) + "\\probe " + std::to_string(GetTickCount()) + "\\";
  if (!CreateDirectoryA(dir.c_str(), nullptr)) return 1;
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(dir + "file" + std::to_string(i) + ".txt");
  std::vector<unsigned char> bytes(2048, 'x');
  std::vector<HANDLE> handles(count);
  ForgetPendingRenames();

  double start = Now();
  for (int i = 0; i < count; ++i) {
    char field[PayloadNameSize] = {};
    snprintf(field, sizeof field, "file%d.txt", i);
    if (!IsSafeEntryName(field)) return 1;
  }
  Report("the name checks", Now() - start, count);

  start = Now();
  for (int i = 0; i < count; ++i) {
    handles[i] = CreateFileA(names[i].c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handles[i] == INVALID_HANDLE_VALUE) return 1;
  }
  Report("CreateFileA", Now() - start, count);

  start = Now();
  for (int i = 0; i < count; ++i) {
    OVERLAPPED at = {};
    DWORD written;
    if (!WriteFile(handles[i], bytes.data(), 2048, &written, &at)) return 1;
  }
  Report("WriteFile of 2 KB", Now() - start, count);

  start = Now();
  for (int i = 0; i < count; ++i) {
    DWORD written;
    SetFilePointer(handles[i], 0, nullptr, FILE_BEGIN);
    if (!WriteFile(handles[i], bytes.data(), 2048, &written, nullptr)) return 1;
  }
  Report("SetFilePointer and WriteFile of 2 KB", Now() - start, count);

  start = Now();
  for (int i = 0; i < count; ++i) CloseHandle(handles[i]);
  Report("CloseHandle", Now() - start, count);

  // Reads of one file, as the launcher reads its own: a position and a read.
  HANDLE own = CreateFileA(names[0].c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  start = Now();
  for (int i = 0; i < count; ++i) {
    DWORD got;
    SetFilePointer(own, i % 1024, nullptr, FILE_BEGIN);
    ReadFile(own, bytes.data(), 1024, &got, nullptr);
  }
  Report("SetFilePointer and ReadFile of 1 KB", Now() - start, count);
  start = Now();
  for (int i = 0; i < count; ++i) {
    DWORD got;
    OVERLAPPED at = {};
    at.Offset = i % 1024;
    ReadFile(own, bytes.data(), 1024, &got, &at);
  }
  Report("ReadFile of 1 KB at a position", Now() - start, count);
  CloseHandle(own);

  start = Now();
  for (int i = 0; i < count; ++i)
    MoveFileExA(names[i].c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  Report("MoveFileExA alone, the list empty at the start", Now() - start, count);
  ForgetPendingRenames();

  start = Now();
  for (int i = 0; i < count; ++i) {
    char shortPath[MAX_PATH];
    GetShortPathNameA(names[i].c_str(), shortPath, MAX_PATH);
  }
  Report("GetShortPathNameA", Now() - start, count);

  start = Now();
  for (int i = 0; i < count; ++i) DeleteAtRestart(names[i].c_str());
  double first = Now() - start;
  Report("DeleteAtRestart, the list empty at the start", first, count);
  ForgetPendingRenames();

  // Five earlier runs' requests (the same paths, as far as the list's length goes).
  for (int run = 0; run < 5; ++run) {
    for (int i = 0; i < count; ++i)
      MoveFileExA(names[i].c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  }
  start = Now();
  for (int i = 0; i < count; ++i) DeleteAtRestart(names[i].c_str());
  Report("DeleteAtRestart, five runs' requests listed", Now() - start, count);
  ForgetPendingRenames();

  start = Now();
  for (int i = 0; i < count; ++i) DeleteFileA(names[i].c_str());
  RemoveDirectoryA(dir.c_str());
  Report("(cleanup) DeleteFileA", Now() - start, count);
  return 0;
}
