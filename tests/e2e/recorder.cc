// A program stored in the end-to-end tests' payloads. It records how it was started:
// its full command line, its current directory and its own path, one per line in UTF-8,
// in the file that the environment variable STAGELIFT_RECORD names. The launcher passes
// its environment on, so the test that started the launcher chooses that file. Every
// text is taken from the wide calls, so the record shows exactly what the system handed
// over, whatever the code page.
//
// It sits in the work directory beside the other extracted files, so it needs no
// library but the system's own, and it shows no window. When STAGELIFT_RECORD_HOLD names
// a file, it keeps running after writing its record until that file exists (a minute at
// most), with the marker file "<record>.running" present meanwhile: a test decides how
// long it runs, whatever the machine's load.
#include <stdlib.h>
#include <windows.h>

#include <string>

namespace {

constexpr DWORD TextSize = 32768;

std::string Utf8(const wchar_t* text, int length) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return "?";
  std::string utf8(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, &utf8[0], size, nullptr, nullptr);
  return utf8;
}

std::string CommandLine() {
  const wchar_t* line = GetCommandLineW();
  return Utf8(line, static_cast<int>(wcslen(line)));
}

std::string CurrentDirectory() {
  wchar_t text[TextSize];
  DWORD length = GetCurrentDirectoryW(TextSize, text);
  return length != 0 && length < TextSize ? Utf8(text, static_cast<int>(length)) : std::string("?");
}

std::string ModulePath() {
  wchar_t text[TextSize];
  DWORD length = GetModuleFileNameW(nullptr, text, TextSize);
  return length != 0 && length < TextSize ? Utf8(text, static_cast<int>(length)) : std::string("?");
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  wchar_t record[MAX_PATH];
  DWORD length = GetEnvironmentVariableW(L"STAGELIFT_RECORD", record, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 2;

  const std::string lines = CommandLine() + "\n" + CurrentDirectory() + "\n" + ModulePath() + "\n";
  // Written under another name first and then renamed, so that a reader never sees a
  // record cut short.
  const std::wstring partial = std::wstring(record) + L".part";
  HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  BOOL wrote = WriteFile(file, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);
  CloseHandle(file);
  if (!wrote || written != lines.size()) return 4;
  if (!MoveFileExW(partial.c_str(), record, MOVEFILE_REPLACE_EXISTING)) return 5;

  wchar_t hold[MAX_PATH];
  length = GetEnvironmentVariableW(L"STAGELIFT_RECORD_HOLD", hold, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 0;
  const std::wstring running = std::wstring(record) + L".running";
  HANDLE marker = CreateFileW(running.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker == INVALID_HANDLE_VALUE) return 6;
  CloseHandle(marker);
  const DWORD start = GetTickCount();
  while (GetFileAttributesW(hold) == INVALID_FILE_ATTRIBUTES && GetTickCount() - start < 60000) {
    Sleep(10);
  }
  DeleteFileW(running.c_str());
  return 0;
}
