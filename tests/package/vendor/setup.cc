// The vendor's setup program. It writes setup-record.txt into its current directory: its
// command line, then the text of welcome.txt, read from beside its own file.
#include <windows.h>

namespace {

bool WriteAll(HANDLE file, const char* text, DWORD length) {
  DWORD written = 0;
  return WriteFile(file, text, length, &written, nullptr) && written == length;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 2;
  char* slash = path + length;
  while (slash > path && slash[-1] != '\\') --slash;
  if (static_cast<size_t>(slash - path) + sizeof "welcome.txt" > MAX_PATH) return 2;
  lstrcpyA(slash, "welcome.txt");

  char welcome[256];
  DWORD welcomeLength = 0;
  HANDLE data =
      CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (data == INVALID_HANDLE_VALUE) return 3;
  BOOL read = ReadFile(data, welcome, sizeof welcome, &welcomeLength, nullptr);
  CloseHandle(data);
  if (!read) return 3;

  // Written under another name and renamed, so the test never reads half a record.
  HANDLE record = CreateFileA("setup-record.part", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (record == INVALID_HANDLE_VALUE) return 4;
  const char* commandLine = GetCommandLineA();
  bool wrote = WriteAll(record, commandLine, lstrlenA(commandLine)) && WriteAll(record, "\n", 1) &&
               WriteAll(record, welcome, welcomeLength);
  CloseHandle(record);
  if (!wrote) return 4;
  return MoveFileExA("setup-record.part", "setup-record.txt", MOVEFILE_REPLACE_EXISTING) ? 0 : 5;
}
