// The planted-library test's control programs: they do what an ordinary program does
// that the launcher must not, so that the test can show its marker libraries do load.
//
//   box          restricts the library search to the system directory, loads USER32 by
//                name and shows a message box captioned "Probe", with the common
//                controls 6 that the manifest of e2e_planted_box asks for
//   NAME...      loads each library by name with LoadLibraryA
//
// It imports nothing but KERNEL32 and the runtime, as the launcher does, so that no
// library is loaded by name before it runs.
#include <string.h>
#include <windows.h>

namespace {

void ShowBox() {
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  auto setDefaultDllDirectories =
      reinterpret_cast<SetDefaultDllDirectoriesFunction>(reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories")));
  if (setDefaultDllDirectories != nullptr) setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  HMODULE user = LoadLibraryA("user32.dll");
  if (user == nullptr) return;
  auto messageBox = reinterpret_cast<decltype(&MessageBoxA)>(
      reinterpret_cast<void*>(GetProcAddress(user, "MessageBoxA")));
  if (messageBox != nullptr) messageBox(nullptr, "probe", "Probe", MB_ICONERROR);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
  if (strcmp(commandLine, "box") == 0) {
    ShowBox();
    return 0;
  }
  for (char* name = strtok(commandLine, " "); name != nullptr; name = strtok(nullptr, " ")) {
    LoadLibraryA(name);
  }
  return 0;
}
