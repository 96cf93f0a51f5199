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
//
// For the launcher that waits: STAGELIFT_EXIT_CODE (decimal, or hexadecimal after "0x")
// is the code it ends with. STAGELIFT_RECORD_GRANDCHILD names a file beside it (in the
// work directory; made when missing) that it hands to a process of its own, a copy of
// itself beside the record, which holds the file open until the file that
// STAGELIFT_RECORD_HOLD names exists (a minute at most), with "<record>.held" present
// meanwhile; the recorder ends once the file is held.
//
// STAGELIFT_RECORD_SECOND_STAGE names a file beside it, as a setup's first stage that
// hands over to a second and ends at once: it starts a copy of itself beside the record,
// which waits a second, then reads that file and writes its bytes to "<record>.second"
// (renamed into place, so that a reader never sees it cut short), or "missing" when it
// cannot be read.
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

std::wstring ModulePathWide() {
  wchar_t text[TextSize];
  DWORD length = GetModuleFileNameW(nullptr, text, TextSize);
  return length != 0 && length < TextSize ? std::wstring(text, length) : std::wstring();
}

std::string ModulePath() {
  const std::wstring path = ModulePathWide();
  return !path.empty() ? Utf8(path.c_str(), static_cast<int>(path.size())) : std::string("?");
}

// STAGELIFT_EXIT_CODE, or 0.
int ExitCode() {
  wchar_t value[32];
  DWORD length = GetEnvironmentVariableW(L"STAGELIFT_EXIT_CODE", value, 32);
  if (length == 0 || length >= 32) return 0;
  return static_cast<int>(wcstoul(value, nullptr, 0));
}

// The environment variable `name`, or "" when it is not set or too long.
std::wstring Variable(const wchar_t* name) {
  wchar_t value[MAX_PATH];
  DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
  return length != 0 && length < MAX_PATH ? std::wstring(value, length) : std::wstring();
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool TouchFile(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

// Waits until `path` exists, a minute at most.
void WaitFor(const std::wstring& path) {
  const DWORD start = GetTickCount();
  while (!Exists(path) && GetTickCount() - start < 60000) Sleep(10);
}

// The grandchild: holds STAGELIFT_RECORD_HELD_FILE open, without sharing, until released.
int HoldFile(const std::wstring& held, const std::wstring& record) {
  HANDLE file = CreateFileW(held.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 7;
  const std::wstring marker = record + L".held";
  TouchFile(marker);
  WaitFor(Variable(L"STAGELIFT_RECORD_HOLD"));
  CloseHandle(file);
  DeleteFileW(marker.c_str());
  return 0;
}

// Starts the grandchild that holds `name`, a file beside this program, and waits until it
// holds it.
bool StartHolder(const std::wstring& name, const std::wstring& record) {
  const std::wstring self = ModulePathWide();
  const std::wstring held = self.substr(0, self.rfind(L'\\') + 1) + name;
  const std::wstring copy = record + L".grandchild.exe";
  if (!CopyFileW(self.c_str(), copy.c_str(), FALSE)) return false;
  if (!SetEnvironmentVariableW(L"STAGELIFT_RECORD_HELD_FILE", held.c_str())) return false;
  std::wstring commandLine = L"\"" + copy + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(copy.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  WaitFor(record + L".held");
  return Exists(record + L".held");
}

// The second stage: a second, then the file's bytes into "<record>.second".
int SecondStage(const std::wstring& file, const std::wstring& record) {
  Sleep(1000);
  std::string bytes = "missing";
  HANDLE read = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (read != INVALID_HANDLE_VALUE) {
    char buffer[4096];
    DWORD got = 0;
    bytes.clear();
    while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got != 0)
      bytes.append(buffer, got);
    CloseHandle(read);
  }
  const std::wstring partial = record + L".second.part";
  HANDLE out = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return 9;
  DWORD written = 0;
  WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(out);
  return MoveFileExW(partial.c_str(), (record + L".second").c_str(), MOVEFILE_REPLACE_EXISTING)
             ? 0
             : 10;
}

// Starts the second stage for `name`, a file beside this program, and does not wait.
bool StartSecondStage(const std::wstring& name, const std::wstring& record) {
  const std::wstring self = ModulePathWide();
  const std::wstring file = self.substr(0, self.rfind(L'\\') + 1) + name;
  const std::wstring copy = record + L".second.exe";
  if (!CopyFileW(self.c_str(), copy.c_str(), FALSE)) return false;
  if (!SetEnvironmentVariableW(L"STAGELIFT_RECORD_SECOND_FILE", file.c_str())) return false;
  std::wstring commandLine = L"\"" + copy + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(copy.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  wchar_t record[MAX_PATH];
  DWORD length = GetEnvironmentVariableW(L"STAGELIFT_RECORD", record, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 2;
  const std::wstring heldFile = Variable(L"STAGELIFT_RECORD_HELD_FILE");
  if (!heldFile.empty()) return HoldFile(heldFile, record);
  const std::wstring secondFile = Variable(L"STAGELIFT_RECORD_SECOND_FILE");
  if (!secondFile.empty()) return SecondStage(secondFile, record);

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

  const std::wstring grandchild = Variable(L"STAGELIFT_RECORD_GRANDCHILD");
  if (!grandchild.empty()) return StartHolder(grandchild, record) ? ExitCode() : 8;
  const std::wstring second = Variable(L"STAGELIFT_RECORD_SECOND_STAGE");
  if (!second.empty()) return StartSecondStage(second, record) ? ExitCode() : 11;

  wchar_t hold[MAX_PATH];
  length = GetEnvironmentVariableW(L"STAGELIFT_RECORD_HOLD", hold, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return ExitCode();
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
  return ExitCode();
}
