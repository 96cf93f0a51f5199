#include "support/win/pending_renames.h"

#include <gtest/gtest.h>
#include <string.h>
#include <windows.h>

#include <fstream>
#include <iterator>

std::vector<std::pair<std::string, std::string>> PendingRenames() {
  std::vector<std::pair<std::string, std::string>> pairs;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Session Manager", 0,
                    KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    ADD_FAILURE() << "cannot open the Session Manager key";
    return pairs;
  }
  DWORD type = 0;
  DWORD size = 0;
  std::string data;
  // The first call asks for the size alone. A missing value leaves `data` empty, which gives no
  // pairs and no test failure.
  if (RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, &type, nullptr, &size) ==
      ERROR_SUCCESS) {
    data.resize(size);
    if (RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, &type,
                         reinterpret_cast<BYTE*>(&data[0]), &size) != ERROR_SUCCESS) {
      data.clear();
    }
    data.resize(size);
  }
  RegCloseKey(key);
  std::vector<std::string> strings;
  for (size_t at = 0; at < data.size();) {
    size_t end = data.find('\0', at);
    if (end == std::string::npos) end = data.size();
    strings.push_back(data.substr(at, end - at));
    at = end + 1;
  }
  // The list ends in an empty string of its own; a deletion's target is empty.
  const std::string prefix = "\\??\\";
  for (size_t i = 0; i + 1 < strings.size(); i += 2) {
    std::string source = strings[i];
    if (source.compare(0, prefix.size(), prefix) == 0) source.erase(0, prefix.size());
    pairs.emplace_back(source, strings[i + 1]);
  }
  return pairs;
}

bool IsPendingDeletion(const std::string& path) {
  for (const auto& pair : PendingRenames()) {
    if (pair.first == path && pair.second.empty()) return true;
  }
  return false;
}

std::string ShortPathOf(const std::string& path) {
  char shortPath[MAX_PATH];
  DWORD length = GetShortPathNameA(path.c_str(), shortPath, MAX_PATH);
  EXPECT_NE(length, 0u) << path;
  EXPECT_LT(length, static_cast<DWORD>(MAX_PATH)) << path;
  // A length of MAX_PATH or more is the room needed, not a path in the buffer.
  return length != 0 && length < MAX_PATH ? std::string(shortPath, length) : std::string();
}

std::vector<std::string> RestartRequestsUnder(const std::string& directory) {
  std::vector<std::string> scheduled;
  const std::string shortForm = ShortPathOf(directory);
  for (const auto& pair : PendingRenames()) {
    for (const std::string& prefix : {directory, shortForm}) {
      if (_strnicmp(pair.first.c_str(), prefix.c_str(), prefix.size()) == 0) {
        scheduled.push_back(pair.first);
        break;
      }
    }
  }
  char windows[MAX_PATH];
  const UINT length = GetWindowsDirectoryA(windows, MAX_PATH);
  std::ifstream ini(std::string(windows, length) + "\\wininit.ini", std::ios::binary);
  if (!ini) return scheduled;
  const std::string text{std::istreambuf_iterator<char>(ini), std::istreambuf_iterator<char>()};
  for (const std::string& prefix : {directory, shortForm}) {
    if (text.find("=" + prefix) != std::string::npos) scheduled.push_back("WinInit.Ini: " + prefix);
  }
  return scheduled;
}
