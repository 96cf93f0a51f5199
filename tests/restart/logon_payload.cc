// The program stored in the per-user clean-up test's launcher. Like a setup program, it
// leaves a file of its own beside itself in the work directory ("added by the
// program.txt"), then writes its command line to C:\stagelift-logon-started.txt, showing
// that the launcher started it, and ends.
#include <string.h>
#include <windows.h>

namespace {

bool WriteText(const char* path, const char* text) {
  HANDLE file =
      CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, text, static_cast<DWORD>(strlen(text)), &written, nullptr) &&
                  written == strlen(text);
  CloseHandle(file);
  return ok;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char added[MAX_PATH + 32];
  DWORD length = GetModuleFileNameA(nullptr, added, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 1;
  char* slash = strrchr(added, '\\');
  if (slash == nullptr) return 1;
  strcpy(slash + 1, "added by the program.txt");
  if (!WriteText(added, "left behind by the setup")) return 1;
  return WriteText("C:\\stagelift-logon-started.txt", GetCommandLineA()) ? 0 : 1;
}
