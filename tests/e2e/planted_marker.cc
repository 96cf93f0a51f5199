// A library planted beside a program under the name of a system library. Loading it
// leaves a file "<its file name>.loaded" in the folder that STAGELIFT_MARKERS names, and
// it refuses to stay loaded, so nothing it stands in for is ever called.
#include <string.h>
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  char own[MAX_PATH];
  DWORD ownLength = GetModuleFileNameA(self, own, MAX_PATH);
  char marker[2 * MAX_PATH + 16];
  DWORD folderLength = GetEnvironmentVariableA("STAGELIFT_MARKERS", marker, MAX_PATH);
  if (ownLength != 0 && ownLength < MAX_PATH && folderLength != 0 && folderLength < MAX_PATH) {
    const char* name = strrchr(own, '\\');
    name = name != nullptr ? name + 1 : own;
    strcat(marker, "\\");
    strcat(marker, name);
    strcat(marker, ".loaded");
    HANDLE file = CreateFileA(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  return FALSE;
}
