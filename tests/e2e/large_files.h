// Helpers of the tests that pack and extract files of gigabytes: a sparse input with
// noise at its start, middle and end, a command run and waited for, a file's size, and a
// comparison of two files in chunks.
#ifndef STAGELIFT_TESTS_E2E_LARGE_FILES_H_
#define STAGELIFT_TESTS_E2E_LARGE_FILES_H_

#include <stdint.h>
#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

#include "support/bytes.h"

namespace large_files {

constexpr uint64_t MiB = 1024 * 1024;
constexpr DWORD MarkSize = 4096;

inline bool WriteAt(HANDLE file, uint64_t offset, const Bytes& bytes) {
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(offset);
  DWORD written = 0;
  return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) &&
         WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

// A file of `size` bytes, zeros but for noise at its start, middle and end; the zeros are
// a hole, so the file takes almost no room and reads fast.
inline bool WriteSparseInput(const std::string& path, uint64_t size) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = WriteAt(file, 0, Noise(MarkSize, 1)) && WriteAt(file, size / 2, Noise(MarkSize, 2)) &&
            WriteAt(file, size - MarkSize, Noise(MarkSize, 3));
  CloseHandle(file);
  return ok;
}

// Runs a command line and waits for it. Its exit code, or -1 when it did not start.
inline int RunCommand(std::string commandLine) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return -1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

inline uint64_t SizeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

// Whether two files hold the same bytes, read in chunks of 16 MiB.
inline bool SameContents(const std::string& a, const std::string& b) {
  HANDLE files[2];
  files[0] = CreateFileA(a.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  files[1] = CreateFileA(b.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  bool same = files[0] != INVALID_HANDLE_VALUE && files[1] != INVALID_HANDLE_VALUE;
  std::vector<char> chunks[2] = {std::vector<char>(16 * MiB), std::vector<char>(16 * MiB)};
  while (same) {
    DWORD got[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
      same = same && ReadFile(files[i], chunks[i].data(), static_cast<DWORD>(chunks[i].size()),
                              &got[i], nullptr);
    }
    if (!same || got[0] != got[1]) return false;
    if (got[0] == 0) break;
    same = memcmp(chunks[0].data(), chunks[1].data(), got[0]) == 0;
  }
  for (HANDLE file : files) {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  return same;
}

}  // namespace large_files

#endif  // STAGELIFT_TESTS_E2E_LARGE_FILES_H_
