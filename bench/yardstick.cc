// The yardstick for the launcher's benchmark: only the work no launcher can avoid, on
// the same packed file. It reads each stored stream with one read, inflates it with one
// uncompress, writes it with one write into a fresh directory, and starts the last
// ".exe" it wrote. No single-instance guard, no checks beyond what it needs, no
// protected directory, no leftover removal and no scheduling at restart. Like the
// launcher it imports nothing from USER32. An .xz row is decoded in one thread with one
// call of liblzma's own stream decoder, from the launcher's decoder-only build.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <lzma.h>
#include <windows.h>
#include <zlib.h>

namespace {

uint32_t U32(const unsigned char* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool ReadAt(HANDLE file, uint32_t offset, uint32_t size, void* buffer) {
  DWORD got = 0;
  return SetFilePointer(file, static_cast<LONG>(offset), nullptr, FILE_BEGIN) !=
             INVALID_SET_FILE_POINTER &&
         ReadFile(file, buffer, size, &got, nullptr) && got == size;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  HANDLE file = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD length = GetFileSize(file, nullptr);
  unsigned char trailer[16];
  if (!ReadAt(file, length - 16, 16, trailer)) return 4;
  uint32_t count = U32(trailer + 4);
  unsigned char* rows = static_cast<unsigned char*>(malloc(count * 76 + 1));
  if (!ReadAt(file, U32(trailer + 8), count * 76, rows)) return 5;

  char dir[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  char name[32];
  snprintf(name, sizeof name, "yardstick-%08lx\\", GetTickCount());
  lstrcatA(dir, name);
  CreateDirectoryA(dir, nullptr);

  char program[MAX_PATH] = "";
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned char* row = rows + i * 76;
    uint32_t storedSize = U32(row + 4), inflatedSize = U32(row + 8);
    unsigned char* stored = static_cast<unsigned char*>(malloc(storedSize + 1));
    unsigned char* contents = static_cast<unsigned char*>(malloc(inflatedSize + 1));
    if (!ReadAt(file, U32(row), storedSize, stored)) return 6;
    if (storedSize >= 6 && memcmp(stored, "\xFD" "7zXZ", 6) == 0) {
      uint64_t memoryLimit = UINT64_MAX;
      size_t consumed = 0, produced = 0;
      if (lzma_stream_buffer_decode(&memoryLimit, 0, nullptr, stored, &consumed, storedSize,
                                    contents, &produced, inflatedSize) != LZMA_OK) {
        return 7;
      }
    } else {
      uLongf produced = inflatedSize;
      if (uncompress(contents, &produced, stored, storedSize) != Z_OK) return 7;
    }
    free(stored);
    char path[MAX_PATH];
    lstrcpyA(path, dir);
    lstrcatA(path, reinterpret_cast<const char*>(row + 12));
    HANDLE out = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    if (out == INVALID_HANDLE_VALUE || !WriteFile(out, contents, inflatedSize, &written, nullptr))
      return 8;
    CloseHandle(out);
    free(contents);
    const char* dot = strrchr(path, '.');
    if (dot != nullptr && lstrcmpiA(dot, ".exe") == 0) lstrcpyA(program, path);
  }
  if (program[0] != '\0') {
    char commandLine[1024];
    snprintf(commandLine, sizeof commandLine, "\"%s\" --path=\"%s\"", program, argv[1]);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                       nullptr, nullptr, &startup, &process)) {
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
  }
  free(rows);
  CloseHandle(file);
  return 0;
}
