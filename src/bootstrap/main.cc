// Installer.exe: a launcher without a window that unpacks the payload appended to its
// own image and starts the program stored in it. It is meant to be tiny and to start
// fast, so it links nothing but system libraries and loads the user-interface library
// only when it has a failure to show.
#include <windows.h>

#include "bootstrap/launch_sequence.h"
#include "fs/scoped_handle.h"
#include "fs/system_library.h"

namespace {

void ShowFailureMessage() {
  SystemLibrary user;
  decltype(&MessageBoxA) messageBox = nullptr;
  if (!user.Load("user32.dll") || !user.Find("MessageBoxA", messageBox)) return;
  messageBox(nullptr,
             "Sorry, the installer was unable to start up. You may be out of hard drive "
             "space.",
             "Installer", MB_ICONERROR);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // Libraries are then looked for in the system directory only, never beside the
  // launcher, which usually sits in a downloads folder; a system without the call still
  // runs the launcher.
  RestrictLibrarySearch();
  ScopedKernelHandle event(CreateEventA(nullptr, FALSE, FALSE, "Quenvarl Stagelift"));
  // Another launcher holds the event: end without running anything.
  if (GetLastError() != ERROR_ALREADY_EXISTS) {
    if (!LaunchSequence()) ShowFailureMessage();
  }
  return 0;
}
