// Installer.exe: a launcher without a window that unpacks the payload appended to its
// own image and starts the program stored in it. It is meant to be tiny and to start
// fast, so it links nothing but system libraries and loads the user-interface library
// only when it has a failure to show.
#include <windows.h>

#include "bootstrap/launch_sequence.h"

namespace {

// Libraries are then looked for in the system directory only, never beside the
// launcher, which usually sits in a downloads folder. The call is looked up at run time
// so that the launcher still starts on a system without it.
void RestrictLibrarySearch() {
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (kernel == nullptr) return;
  auto setDefaultDllDirectories = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (setDefaultDllDirectories != nullptr) {
    setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
}

void ShowFailureMessage() {
  using MessageBoxFunction = int(WINAPI*)(HWND, LPCSTR, LPCSTR, UINT);
  HMODULE user = LoadLibraryA("user32.dll");
  if (user == nullptr) return;
  auto messageBox = reinterpret_cast<MessageBoxFunction>(
      reinterpret_cast<void*>(GetProcAddress(user, "MessageBoxA")));
  if (messageBox != nullptr) {
    messageBox(nullptr,
               "Sorry, the installer was unable to start up. You may be out of hard drive "
               "space.",
               "Installer", MB_ICONERROR);
  }
  FreeLibrary(user);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  RestrictLibrarySearch();
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, "Quenvarl Stagelift");
  // Another launcher holds the event: end without running anything.
  if (GetLastError() != ERROR_ALREADY_EXISTS) {
    if (!LaunchSequence()) ShowFailureMessage();
  }
  if (event != nullptr) CloseHandle(event);
  return 0;
}
