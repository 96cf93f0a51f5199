// The Windows side of the restart tests, one command per run:
//   restart_helper ini DIR NAME...   creates DIR (a path ending in a backslash) and the
//       files NAME in it, then writes a deletion request for each file, in order, and
//       last for DIR, to WinInit.Ini through the fallback; exit code 0 when all were
//       written.
//   restart_helper pending           prints the delayed-move list, one request a line:
//       source, target, the source's long form and that long form's short form,
//       separated by "|" ("-" where a form cannot be had).
//   restart_helper wait-exit NAME    waits until no process runs the image NAME.
#include <stdio.h>
#include <string.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <string>
#include <vector>

#include "cleanup/delete_at_restart.h"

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

int WaitForExit(const char* image) {
  // Bounded, so that a program that never ends fails the test instead of hanging it.
  for (int i = 0; i < 600; ++i) {
    if (!IsRunning(image)) return 0;
    Sleep(100);
  }
  printf("%s is still running\n", image);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && strcmp(argv[1], "ini") == 0) return WriteIniRequests(argc, argv);
  if (argc == 2 && strcmp(argv[1], "pending") == 0) return PrintPending();
  if (argc == 3 && strcmp(argv[1], "wait-exit") == 0) return WaitForExit(argv[2]);
  printf("usage: restart_helper ini DIR NAME... | pending | wait-exit NAME\n");
  return 2;
}
