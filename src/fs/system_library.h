// SystemLibrary: the owner of one system library that the launcher needs for a few calls
// only, looked up at run time instead of imported, so that a start that does not need it
// does not pay for loading it. It hands out the library's functions with their own types
// and frees a library it loaded when it goes away. It is never copied.
//
// It loads from the system directory only: the launcher usually sits in a downloads
// folder and runs as administrator, so a library found by name beside it, or anywhere on
// a search path, could be anyone's.
#ifndef STAGELIFT_FS_SYSTEM_LIBRARY_H_
#define STAGELIFT_FS_SYSTEM_LIBRARY_H_

#include <windows.h>

class SystemLibrary {
 public:
  // Holds no library; no system call.
  SystemLibrary() = default;
  // Frees the library.
  ~SystemLibrary();

  SystemLibrary(const SystemLibrary&) = delete;
  SystemLibrary& operator=(const SystemLibrary&) = delete;

  // Loads `fileName` ("shell32.dll") by its full path in the system directory; the
  // libraries that it needs in turn are looked for in the system directory too, never
  // beside the launcher. A library that the process holds already is only counted once
  // more. Any library held before is let go first. False when the path
  // does not fit or the library cannot be loaded: the owner then holds nothing.
  bool Load(const char* fileName);

  // Sets `function` to the library's export `name`, typed as the caller declares it
  // (`decltype(&MessageBoxA)`). False when the owner holds no library or the library
  // has no such export: `function` is null then.
  template <class Function>
  bool Find(const char* name, Function& function) const {
    function = reinterpret_cast<Function>(FindAddress(name));
    return function != nullptr;
  }

 private:
  void* FindAddress(const char* name) const;

  HMODULE module_ = nullptr;
};

// Has libraries that are loaded by name, by the launcher or by a library on its behalf,
// looked for in the system directory only, never beside the launcher. False on a system
// without the call (Windows 7 without its loader update), where nothing changes.
bool RestrictLibrarySearch();

#endif  // STAGELIFT_FS_SYSTEM_LIBRARY_H_
