// The Windows side of the restart tests, one command per run:
//   restart_helper ini DIR NAME...   creates DIR (a path ending in a backslash) and the
//       files NAME in it, then writes a deletion request for each file, in order, and
//       last for DIR, to WinInit.Ini through the fallback; exit code 0 when all were
//       written.
//   restart_helper pending           prints the delayed-move list, one request a line:
//       source, target, the source's long form and that long form's short form,
//       separated by "|" ("-" where a form cannot be had).
//   restart_helper wait-exit NAME    waits until no process runs the image NAME.
//   restart_helper refuse PROGRAM    runs PROGRAM and waits for it while both ways of
//       recording a deletion at restart are refused, as they are to a standard user:
//       the Session Manager key denies setting values (as the machine's part of the
//       registry does) and WinInit.Ini is held open without sharing (it cannot be
//       opened). Both are undone afterwards; exit code 0 when PROGRAM ran and ended.
//   restart_helper refuse-list PROGRAM   the same with only the delayed move refused, so
//       that every request takes WinInit.Ini; prints PROGRAM's exit code.
//   restart_helper kill NAME         ends every process that runs the image NAME at once,
//       as a deployment tool's time limit does.
//   restart_helper run-once          prints the current user's RunOnce values, one a
//       line: name, "REG_SZ" or the type's number, and the data, separated by "|", in
//       UTF-8.
//   restart_helper logon             carries the list out as a logon does: each value is
//       deleted, then its command run, one after the other, each waited for.
#include <stdio.h>
#include <string.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <string>
#include <vector>

#include "cleanup/delete_at_restart.h"
#include "cleanup/logon_removal.h"

namespace {

int WriteIniRequests(int argc, char** argv) {
  const std::string dir = argv[2];
  if (!CreateDirectoryA(dir.c_str(), nullptr)) {
    printf("cannot create %s\n", dir.c_str());
    return 1;
  }
  std::vector<std::string> paths;
  for (int i = 3; i < argc; ++i) paths.push_back(dir + argv[i]);
  for (const std::string& path : paths) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    bool ok = file != INVALID_HANDLE_VALUE && WriteFile(file, "data", 4, &written, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (!ok) {
      printf("cannot create %s\n", path.c_str());
      return 1;
    }
  }
  paths.push_back(dir);
  for (const std::string& path : paths) {
    if (!AddRenameRequestToIni(path.c_str(), nullptr)) {
      printf("the request for %s was not written\n", path.c_str());
      return 1;
    }
  }
  return 0;
}

std::string LongForm(const std::string& path) {
  char buffer[MAX_PATH];
  DWORD length = GetLongPathNameA(path.c_str(), buffer, MAX_PATH);
  return length != 0 && length < MAX_PATH ? std::string(buffer, length) : "-";
}

std::string ShortForm(const std::string& path) {
  char buffer[MAX_PATH];
  DWORD length = GetShortPathNameA(path.c_str(), buffer, MAX_PATH);
  return length != 0 && length < MAX_PATH ? std::string(buffer, length) : "-";
}

int PrintPending() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Session Manager", 0,
                    KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    printf("cannot open the Session Manager key\n");
    return 1;
  }
  DWORD type = 0;
  DWORD size = 0;
  std::string data;
  LONG status =
      RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, &type, nullptr, &size);
  if (status == ERROR_SUCCESS) {
    data.resize(size);
    status = RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, &type,
                              reinterpret_cast<BYTE*>(&data[0]), &size);
    data.resize(size);
  }
  RegCloseKey(key);
  if (status == ERROR_FILE_NOT_FOUND) return 0;
  if (status != ERROR_SUCCESS || type != REG_MULTI_SZ) {
    printf("cannot read PendingFileRenameOperations\n");
    return 1;
  }
  std::vector<std::string> strings;
  for (size_t at = 0; at < data.size();) {
    size_t end = data.find('\0', at);
    if (end == std::string::npos) end = data.size();
    strings.push_back(data.substr(at, end - at));
    at = end + 1;
  }
  for (size_t i = 0; i + 1 < strings.size(); i += 2) {
    const std::string& source = strings[i];
    const std::string dosPath = source.compare(0, 4, "\\??\\") == 0 ? source.substr(4) : source;
    const std::string longForm = LongForm(dosPath);
    printf("%s|%s|%s|%s\n", source.c_str(), strings[i + 1].c_str(), longForm.c_str(),
           longForm == "-" ? "-" : ShortForm(longForm).c_str());
  }
  return 0;
}

bool IsRunning(const char* image) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return true;
  PROCESSENTRY32 entry;
  entry.dwSize = sizeof(entry);
  bool running = false;
  for (BOOL more = Process32First(snapshot, &entry); more && !running;
       more = Process32Next(snapshot, &entry)) {
    running = lstrcmpiA(entry.szExeFile, image) == 0;
  }
  CloseHandle(snapshot);
  return running;
}

int Kill(const char* image) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 1;
  PROCESSENTRY32 entry;
  entry.dwSize = sizeof(entry);
  int killed = 0;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    if (lstrcmpiA(entry.szExeFile, image) != 0) continue;
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID);
    if (process == nullptr) continue;
    if (TerminateProcess(process, 1) && WaitForSingleObject(process, 10000) == WAIT_OBJECT_0) {
      ++killed;
    }
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  if (killed == 0) printf("no process runs %s\n", image);
  return killed != 0 ? 0 : 1;
}

int WaitForExit(const char* image) {
  // Bounded, so that a program that never ends fails the test instead of hanging it.
  for (int i = 0; i < 600; ++i) {
    if (!IsRunning(image)) return 0;
    Sleep(100);
  }
  printf("%s is still running\n", image);
  return 1;
}

const char SessionManagerKey[] = "System\\CurrentControlSet\\Control\\Session Manager";

// Runs `commandLine` and waits for it, its exit code into `exitCode` when given. False
// when it cannot be started.
bool RunAndWait(wchar_t* commandLine, DWORD* exitCode = nullptr) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return false;
  }
  WaitForSingleObject(process.hProcess, 60000);
  if (exitCode != nullptr && !GetExitCodeProcess(process.hProcess, exitCode)) *exitCode = 0xFFFFFFFF;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

int RunRefused(const char* program, bool holdIni) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SessionManagerKey, 0, READ_CONTROL | WRITE_DAC, &key) !=
      ERROR_SUCCESS) {
    printf("cannot open the Session Manager key for its access list\n");
    return 1;
  }
  std::vector<unsigned char> saved(4096);
  DWORD savedSize = static_cast<DWORD>(saved.size());
  if (RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, saved.data(), &savedSize) !=
      ERROR_SUCCESS) {
    printf("cannot read the Session Manager key's access list\n");
    return 1;
  }
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
  alignas(8) unsigned char aclBuffer[256];
  PACL acl = reinterpret_cast<PACL>(aclBuffer);
  SECURITY_DESCRIPTOR denying;
  bool denied = InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION) &&
                AddAccessDeniedAce(acl, ACL_REVISION, KEY_SET_VALUE, everyone) &&
                AddAccessAllowedAce(acl, ACL_REVISION, KEY_READ | WRITE_DAC, everyone) &&
                InitializeSecurityDescriptor(&denying, SECURITY_DESCRIPTOR_REVISION) &&
                SetSecurityDescriptorDacl(&denying, TRUE, acl, FALSE) &&
                RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &denying) == ERROR_SUCCESS;
  FreeSid(everyone);
  if (!denied) {
    printf("cannot deny setting values on the Session Manager key\n");
    RegCloseKey(key);
    return 1;
  }

  char windows[MAX_PATH];
  UINT length = GetWindowsDirectoryA(windows, MAX_PATH);
  const std::string ini = std::string(windows, length) + "\\WinInit.Ini";
  HANDLE held = holdIni ? CreateFileA(ini.c_str(), GENERIC_READ, 0, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr)
                        : nullptr;
  const bool created = holdIni && held != INVALID_HANDLE_VALUE && GetLastError() != ERROR_ALREADY_EXISTS;

  std::wstring commandLine = L"\"";
  for (const char* c = program; *c != '\0'; ++c) commandLine += static_cast<wchar_t>(*c);
  commandLine += L"\"";
  DWORD exitCode = 0;
  const bool ran = held != INVALID_HANDLE_VALUE && RunAndWait(&commandLine[0], &exitCode);

  if (held != INVALID_HANDLE_VALUE && held != nullptr) CloseHandle(held);
  if (created) DeleteFileA(ini.c_str());
  const bool restored =
      RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, saved.data()) == ERROR_SUCCESS;
  RegCloseKey(key);
  if (held == INVALID_HANDLE_VALUE) printf("cannot hold %s\n", ini.c_str());
  if (held != INVALID_HANDLE_VALUE && !ran) printf("cannot start %s\n", program);
  if (!restored) printf("cannot restore the Session Manager key's access list\n");
  if (ran && !holdIni) printf("%lu\n", exitCode);
  return ran && restored ? 0 : 1;
}

std::string Utf8(const std::wstring& text) {
  std::string utf8(text.size() * 4 + 1, '\0');
  int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                   &utf8[0], static_cast<int>(utf8.size()), nullptr, nullptr);
  utf8.resize(length > 0 ? length : 0);
  return utf8;
}

struct RunOnceValue {
  std::wstring name;
  DWORD type;
  std::wstring data;
};

// The values of the current user's RunOnce key, in the key's order. False when the key
// cannot be read (a missing key has no values).
bool ReadRunOnce(std::vector<RunOnceValue>& values) {
  HKEY key = nullptr;
  LONG status = RegOpenKeyExW(HKEY_CURRENT_USER, LogonRemovalKey, 0, KEY_QUERY_VALUE, &key);
  if (status == ERROR_FILE_NOT_FOUND) return true;
  if (status != ERROR_SUCCESS) return false;
  for (DWORD index = 0;; ++index) {
    wchar_t name[16384];
    DWORD nameLength = 16384;
    wchar_t data[2048] = {};
    DWORD dataSize = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    status = RegEnumValueW(key, index, name, &nameLength, nullptr, &type,
                           reinterpret_cast<BYTE*>(data), &dataSize);
    if (status != ERROR_SUCCESS) break;
    values.push_back({std::wstring(name, nameLength), type, data});
  }
  RegCloseKey(key);
  return status == ERROR_NO_MORE_ITEMS;
}

int PrintRunOnce() {
  std::vector<RunOnceValue> values;
  if (!ReadRunOnce(values)) {
    printf("cannot read the RunOnce key\n");
    return 1;
  }
  for (const RunOnceValue& value : values) {
    const std::string type = value.type == REG_SZ ? "REG_SZ" : std::to_string(value.type);
    printf("%s|%s|%s\n", Utf8(value.name).c_str(), type.c_str(), Utf8(value.data).c_str());
  }
  return 0;
}

int CarryOutRunOnce() {
  std::vector<RunOnceValue> values;
  if (!ReadRunOnce(values)) {
    printf("cannot read the RunOnce key\n");
    return 1;
  }
  for (RunOnceValue& value : values) {
    if (RegDeleteKeyValueW(HKEY_CURRENT_USER, LogonRemovalKey, value.name.c_str()) !=
        ERROR_SUCCESS) {
      printf("cannot delete the value %s\n", Utf8(value.name).c_str());
      return 1;
    }
    if (!RunAndWait(&value.data[0])) {
      printf("cannot run %s\n", Utf8(value.data).c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && strcmp(argv[1], "ini") == 0) return WriteIniRequests(argc, argv);
  if (argc == 2 && strcmp(argv[1], "pending") == 0) return PrintPending();
  if (argc == 3 && strcmp(argv[1], "wait-exit") == 0) return WaitForExit(argv[2]);
  if (argc == 3 && strcmp(argv[1], "refuse") == 0) return RunRefused(argv[2], true);
  if (argc == 3 && strcmp(argv[1], "refuse-list") == 0) return RunRefused(argv[2], false);
  if (argc == 3 && strcmp(argv[1], "kill") == 0) return Kill(argv[2]);
  if (argc == 2 && strcmp(argv[1], "run-once") == 0) return PrintRunOnce();
  if (argc == 2 && strcmp(argv[1], "logon") == 0) return CarryOutRunOnce();
  printf(
      "usage: restart_helper ini DIR NAME... | pending | wait-exit NAME | refuse PROGRAM |"
      " refuse-list PROGRAM | kill NAME | run-once | logon\n");
  return 2;
}
