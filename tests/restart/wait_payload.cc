// The program stored in the waiting launcher's restart test: it writes
// C:\stagelift-wait-started.txt, showing that the launcher started it, then runs until
// C:\stagelift-wait-release exists (a minute at most) and ends with exit code 42.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  HANDLE file = CreateFileA("C:\\stagelift-wait-started.txt", GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(file);
  const DWORD start = GetTickCount();
  while (GetFileAttributesA("C:\\stagelift-wait-release") == INVALID_FILE_ATTRIBUTES &&
         GetTickCount() - start < 60000) {
    Sleep(20);
  }
  return 42;
}
