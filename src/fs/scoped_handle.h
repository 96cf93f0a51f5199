// ScopedHandle: the owner of one Win32 handle, released when the owner goes away, so no
// early return can leak it. It is never copied. A Traits class says what the handle's
// "none" value is and how it is released:
//   using Handle = ...;  static Handle None();  static void Release(Handle);
#ifndef STAGELIFT_FS_SCOPED_HANDLE_H_
#define STAGELIFT_FS_SCOPED_HANDLE_H_

#include <windows.h>

template <class Traits>
class ScopedHandle {
 public:
  using Handle = typename Traits::Handle;

  explicit ScopedHandle(Handle handle = Traits::None()) : handle_(handle) {}
  ~ScopedHandle() {
    if (IsValid()) Traits::Release(handle_);
  }

  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  bool IsValid() const { return handle_ != Traits::None(); }
  Handle get() const { return handle_; }
  // For a call that hands back a new handle through a pointer; the owner must hold none.
  Handle* Receive() { return &handle_; }

 private:
  Handle handle_;
};

// A file from CreateFileA: INVALID_HANDLE_VALUE when there is none.
struct FileHandleTraits {
  using Handle = HANDLE;
  static Handle None() { return INVALID_HANDLE_VALUE; }
  static void Release(Handle handle) { CloseHandle(handle); }
};

// Any other kernel object (a mapping, a token, an event): null when there is none.
struct KernelHandleTraits {
  using Handle = HANDLE;
  static Handle None() { return nullptr; }
  static void Release(Handle handle) { CloseHandle(handle); }
};

// A directory search from FindFirstFileA.
struct FindHandleTraits {
  using Handle = HANDLE;
  static Handle None() { return INVALID_HANDLE_VALUE; }
  static void Release(Handle handle) { FindClose(handle); }
};

// A view from MapViewOfFile.
struct MappedViewTraits {
  using Handle = void*;
  static Handle None() { return nullptr; }
  static void Release(Handle view) { UnmapViewOfFile(view); }
};

using ScopedFile = ScopedHandle<FileHandleTraits>;
using ScopedKernelHandle = ScopedHandle<KernelHandleTraits>;
using ScopedFind = ScopedHandle<FindHandleTraits>;
using ScopedView = ScopedHandle<MappedViewTraits>;

#endif  // STAGELIFT_FS_SCOPED_HANDLE_H_
