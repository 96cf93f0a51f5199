// The program stored in the restart test's launcher: it writes its command line to
// C:\stagelift-restart-started.txt, showing that the launcher started it, and ends.
#include <string.h>
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const char* commandLine = GetCommandLineA();
  HANDLE file = CreateFileA("C:\\stagelift-restart-started.txt", GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  WriteFile(file, commandLine, static_cast<DWORD>(strlen(commandLine)), &written, nullptr);
  CloseHandle(file);
  return 0;
}
