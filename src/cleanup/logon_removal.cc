#include "cleanup/logon_removal.h"

#include <windows.h>

#include "cleanup/logon_command.h"
#include "fs/compose.h"
#include "fs/system_library.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the system's wide text is UTF-16");

namespace {

// The registry calls, from ADVAPI32: the launcher does not import it, so that a start
// that never needs it does not pay for loading it.
class RegistryLibrary {
 public:
  // False when the library or one of the calls cannot be had.
  bool Load() {
    return library_.Load("advapi32.dll") && library_.Find("RegCreateKeyExW", createKey) &&
           library_.Find("RegSetValueExW", setValue) &&
           library_.Find("RegDeleteValueW", deleteValue) && library_.Find("RegCloseKey", closeKey);
  }

  // Loads the calls and opens the key of the values run at the next logon, made when
  // missing, for setting and deleting values. False when either fails; `key` is null then.
  bool OpenLogonKey(HKEY& key) {
    key = nullptr;
    return Load() &&
           createKey(HKEY_CURRENT_USER, LogonRemovalKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                     KEY_SET_VALUE, nullptr, &key, nullptr) == ERROR_SUCCESS;
  }

  decltype(&RegCreateKeyExW) createKey = nullptr;
  decltype(&RegSetValueExW) setValue = nullptr;
  decltype(&RegDeleteValueW) deleteValue = nullptr;
  decltype(&RegCloseKey) closeKey = nullptr;

 private:
  SystemLibrary library_;
};

// `text` widened into `wide` of PathBufferSize units. False when it is not valid text in
// the ANSI code page or does not fit: a path with a character replaced would name
// another directory.
bool Widen(const char* text, char16_t* wide) {
  return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1,
                             reinterpret_cast<wchar_t*>(wide), PathBufferSize) > 0;
}

}  // namespace

bool RemoveAtNextLogon(const char* path) {
  char16_t directory[PathBufferSize];
  if (!Widen(path, directory)) return false;
  char16_t systemDirectory[PathBufferSize];
  UINT systemLength =
      GetSystemDirectoryW(reinterpret_cast<wchar_t*>(systemDirectory), PathBufferSize);
  if (systemLength == 0 || systemLength >= PathBufferSize) return false;
  char16_t command[LogonCommandBufferSize];
  char16_t name[PathBufferSize];
  if (!BuildLogonRemovalCommand(systemDirectory, directory, command) ||
      !GetLogonValueName(directory, name, PathBufferSize)) {
    return false;
  }
  DWORD commandBytes = 0;
  while (command[commandBytes] != u'\0') ++commandBytes;
  commandBytes = (commandBytes + 1) * sizeof(char16_t);

  RegistryLibrary registry;
  HKEY key;
  if (!registry.OpenLogonKey(key)) return false;
  const bool written =
      registry.setValue(key, reinterpret_cast<const wchar_t*>(name), 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(command), commandBytes) == ERROR_SUCCESS;
  registry.closeKey(key);
  return written;
}

bool ForgetLogonRemoval(const char* path) {
  char16_t directory[PathBufferSize];
  char16_t name[PathBufferSize];
  if (!Widen(path, directory) || !GetLogonValueName(directory, name, PathBufferSize)) {
    return false;
  }
  RegistryLibrary registry;
  HKEY key;
  if (!registry.OpenLogonKey(key)) return false;
  const LONG status = registry.deleteValue(key, reinterpret_cast<const wchar_t*>(name));
  registry.closeKey(key);
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}
