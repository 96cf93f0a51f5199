// A program stored in the end-to-end tests' payloads. It records how it was started:
// its full command line, its current directory and its own path, one per line, in the
// file that the environment variable STAGELIFT_RECORD names. The launcher passes its
// environment on, so the test that started the launcher chooses that file.
//
// It sits in the work directory beside the other extracted files, so it needs no
// library but the system's own, and it shows no window. When STAGELIFT_RECORD_LINGER_MS
// is set, it keeps running that long after writing its record, with the marker file
// "<record>.running" present meanwhile.
#include <stdlib.h>
#include <windows.h>

#include <string>

namespace {

constexpr DWORD TextSize = 32768;

std::string CurrentDirectory() {
  char text[TextSize];
  DWORD length = GetCurrentDirectoryA(TextSize, text);
  return length != 0 && length < TextSize ? std::string(text, length) : std::string("?");
}

std::string ModulePath() {
  char text[TextSize];
  DWORD length = GetModuleFileNameA(nullptr, text, TextSize);
  return length != 0 && length < TextSize ? std::string(text, length) : std::string("?");
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char record[MAX_PATH];
  DWORD length = GetEnvironmentVariableA("STAGELIFT_RECORD", record, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 2;

  const std::string lines =
      std::string(GetCommandLineA()) + "\n" + CurrentDirectory() + "\n" + ModulePath() + "\n";
  // Written under another name first and then renamed, so that a reader never sees a
  // record cut short.
  const std::string partial = std::string(record) + ".part";
  HANDLE file = CreateFileA(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  BOOL wrote = WriteFile(file, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);
  CloseHandle(file);
  if (!wrote || written != lines.size()) return 4;
  if (!MoveFileExA(partial.c_str(), record, MOVEFILE_REPLACE_EXISTING)) return 5;

  char linger[16];
  length = GetEnvironmentVariableA("STAGELIFT_RECORD_LINGER_MS", linger, sizeof linger);
  if (length == 0 || length >= sizeof linger) return 0;
  const std::string running = std::string(record) + ".running";
  HANDLE marker = CreateFileA(running.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker == INVALID_HANDLE_VALUE) return 6;
  CloseHandle(marker);
  Sleep(static_cast<DWORD>(strtoul(linger, nullptr, 10)));
  DeleteFileA(running.c_str());
  return 0;
}
