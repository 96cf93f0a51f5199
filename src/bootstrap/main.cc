// Installer.exe: a launcher without a window that unpacks the payload appended to its
// own image and starts the program stored in it. It is meant to be tiny and to start
// fast, so it links nothing but system libraries and loads the user-interface library
// only when it has a failure to show, or, packed with the progress window, an extraction
// that takes long. A vendor's options make it fit for deployment
// tools: its arguments passed on to the program, the program waited for and its exit
// code returned.
#include <windows.h>

#include "bootstrap/launch_arguments.h"
#include "bootstrap/launch_failure.h"
#include "bootstrap/launch_names.h"
#include "bootstrap/launch_sequence.h"
#include "bootstrap/vendor_resource.h"
#include "bootstrap/window_station.h"
#include "bootstrap/work_directory.h"
#include "fs/compose.h"
#include "fs/scoped_handle.h"
#include "fs/system_library.h"

namespace {

const char OwnCaption[] = "Installer";
const char OwnMessage[] =
    "Sorry, the installer was unable to start up. You may be out of hard drive space.";

// The vendor's caption and text in the user's language, when the launcher carries any,
// shown through the wide call so that they read right whatever the code page; the
// launcher's own text otherwise, as it always was. A vendor text that cannot be shown
// falls back to the launcher's own box. Nothing is shown on a window station that no
// user sees or in session 0, where the box would wait for good, nor when the launcher's
// arguments hold one of the vendor's silent switches: a silent run has nobody to press
// a key either.
void ShowFailureMessage(const VendorTexts& texts) {
  if (ArgumentsHoldSilentSwitch(
          FindArgumentTail(reinterpret_cast<const char16_t*>(GetCommandLineW())), texts)) {
    return;
  }
  SystemLibrary user;
  if (!user.Load("user32.dll") || !FailureBoxCanBeSeen(user)) return;
  char tag[LOCALE_NAME_MAX_LENGTH];
  UserLanguageTag(tag, sizeof tag);
  const char* caption = ChooseVendorText(texts, VendorTextKind::Caption, tag);
  const char* message = ChooseVendorText(texts, VendorTextKind::Message, tag);
  if (caption != nullptr || message != nullptr) {
    wchar_t wideCaption[VendorCaptionLimit + 1];
    wchar_t wideMessage[VendorMessageLimit + 1];
    decltype(&MessageBoxW) messageBoxW = nullptr;
    if (Utf8ToWide(caption != nullptr ? caption : OwnCaption, wideCaption,
                   VendorCaptionLimit + 1) &&
        Utf8ToWide(message != nullptr ? message : OwnMessage, wideMessage,
                   VendorMessageLimit + 1) &&
        user.Find("MessageBoxW", messageBoxW)) {
      messageBoxW(nullptr, wideMessage, wideCaption, MB_ICONERROR);
      return;
    }
  }
  decltype(&MessageBoxA) messageBox = nullptr;
  if (!user.Find("MessageBoxA", messageBox)) return;
  messageBox(nullptr, OwnMessage, OwnCaption, MB_ICONERROR);
}

// The single-instance event: the vendor's name when the launcher carries one, so that
// launchers of different vendors do not keep each other from running; the launcher's own
// otherwise. The caller reads GetLastError right after.
HANDLE CreateInstanceEvent(const VendorTexts& texts) {
  wchar_t name[VendorInstanceNameLimit + 1];
  if (texts.instanceName.given() &&
      Utf8ToWide(texts.instanceName.text, name, VendorInstanceNameLimit + 1)) {
    return CreateEventW(nullptr, FALSE, FALSE, name);
  }
  return CreateEventA(nullptr, FALSE, FALSE, "Quenvarl Stagelift");
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // Libraries are then looked for in the system directory only, never beside the
  // launcher, which usually sits in a downloads folder; a system without the call still
  // runs the launcher.
  RestrictLibrarySearch();
  VendorTexts texts;
  LoadVendorTexts(texts);
  LaunchOptions options;
  options.passArguments = (texts.options & VendorOptionPassArguments) != 0;
  options.wait = (texts.options & VendorOptionWait) != 0;
  options.programName = texts.programName.text;
  options.programNameLength = texts.programName.length;
  // The progress window: its texts by the failure box's rule, and never in a silent run.
  options.progress = (texts.options & VendorOptionProgress) != 0;
  char tag[LOCALE_NAME_MAX_LENGTH];
  if (options.progress) {
    UserLanguageTag(tag, sizeof tag);
    options.progressTexts.title = ChooseVendorText(texts, VendorTextKind::Caption, tag);
    options.progressTexts.text = ChooseVendorText(texts, VendorTextKind::Progress, tag);
    options.progressMayShow = !ArgumentsHoldSilentSwitch(
        FindArgumentTail(reinterpret_cast<const char16_t*>(GetCommandLineW())), texts);
  }
  // Held until the launcher ends: with the wait, for as long as the program runs.
  ScopedKernelHandle event(CreateInstanceEvent(texts));
  LaunchFailure failure = LaunchFailure::AnotherCopy;
  uint32_t exitCode = 0;
  // Another launcher holds the event: end without running anything.
  if (GetLastError() != ERROR_ALREADY_EXISTS) {
    char directoryName[PathBufferSize];
    if (texts.workDirectoryName.given() &&
        WorkDirectoryNameToAnsi(texts.workDirectoryName.text, directoryName,
                                sizeof directoryName)) {
      SetWorkDirectoryName(directoryName);
    }
    failure = LaunchSequence(options, exitCode);
    if (LaunchFailureShowsBox(failure)) ShowFailureMessage(texts);
  }
  // Without the wait the launcher ends with 0, whatever happened, as it always has.
  if (!options.wait) return 0;
  return static_cast<int>(failure == LaunchFailure::None ? exitCode
                                                         : LaunchFailureExitCode(failure));
}
