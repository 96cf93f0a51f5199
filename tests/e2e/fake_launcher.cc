// A stand-in for the launcher in the harness's own tests: it does what its arguments
// say, in order, so that the harness can be shown to see message boxes, exit codes,
// started programs and the environment it hands over, whatever the launcher does.
//
//   box:STYLE:CAPTION:TEXT  MessageBoxA(no owner, TEXT, CAPTION, STYLE), STYLE in decimal
//   mark-temp               creates "fake-launcher-was-here" in the temporary folder
//   start:PROGRAM           starts PROGRAM as the launcher would, without waiting
//   sleep:MILLISECONDS      sleeps
//   exit:CODE               the exit code (0 unless given)
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <string>

namespace {

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, strlen(prefix), prefix) == 0;
}

void ShowBox(const std::string& box) {
  size_t styleEnd = box.find(':');
  size_t captionEnd = box.find(':', styleEnd + 1);
  if (styleEnd == std::string::npos || captionEnd == std::string::npos) return;
  UINT style = static_cast<UINT>(strtoul(box.substr(0, styleEnd).c_str(), nullptr, 10));
  std::string caption = box.substr(styleEnd + 1, captionEnd - styleEnd - 1);
  std::string text = box.substr(captionEnd + 1);
  MessageBoxA(nullptr, text.c_str(), caption.c_str(), style);
}

void MarkTemp() {
  char temp[MAX_PATH];
  DWORD length = GetTempPathA(MAX_PATH, temp);
  if (length == 0 || length >= MAX_PATH) return;
  std::string path = std::string(temp) + "fake-launcher-was-here";
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

void Start(const std::string& program) {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string commandLine = "\"" + program + "\" --path=\"" + self + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                     nullptr, nullptr, &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  int exitCode = 0;
  for (int i = 1; i < __argc; ++i) {
    const std::string action = __argv[i];
    if (StartsWith(action, "box:")) {
      ShowBox(action.substr(4));
    } else if (action == "mark-temp") {
      MarkTemp();
    } else if (StartsWith(action, "start:")) {
      Start(action.substr(6));
    } else if (StartsWith(action, "sleep:")) {
      Sleep(static_cast<DWORD>(strtoul(action.c_str() + 6, nullptr, 10)));
    } else if (StartsWith(action, "exit:")) {
      exitCode = atoi(action.c_str() + 5);
    }
  }
  return exitCode;
}
