#include "fs/system_library.h"

#include <string.h>

SystemLibrary::~SystemLibrary() {
  if (module_ != nullptr) FreeLibrary(module_);
}

bool SystemLibrary::Load(const char* fileName) {
  if (module_ != nullptr) FreeLibrary(module_);
  module_ = nullptr;
  char path[MAX_PATH];
  UINT length = GetSystemDirectoryA(path, sizeof path);
  size_t nameLength = strlen(fileName);
  if (length == 0 || length + 1 + nameLength >= sizeof path) return false;
  path[length] = '\\';
  memcpy(path + length + 1, fileName, nameLength + 1);
  module_ = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Windows 7 without its loader update refuses the search flags. The altered search
  // path then puts the library's own folder, the system directory, in the place of the
  // launcher's for what it loads in turn.
  if (module_ == nullptr) module_ = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  return module_ != nullptr;
}

void* SystemLibrary::FindAddress(const char* name) const {
  // A null module would make GetProcAddress look in the launcher's own image.
  if (module_ == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(module_, name));
}

bool RestrictLibrarySearch() {
  // Not declared for Windows 7, where only its loader update brings it. KERNEL32 is in
  // every process from its start.
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  auto setDefaultDllDirectories =
      reinterpret_cast<SetDefaultDllDirectoriesFunction>(reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories")));
  return setDefaultDllDirectories != nullptr &&
         setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
}
