#include "fs/disk_file.h"

DiskFile::~DiskFile() { Close(); }

bool DiskFile::Open(const char* path) {
  if (IsOpen()) return false;
  handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // An object opened this way counts as open, yet its WriteAt and SetSize fail in the system
    // call.
    handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
  }
  // An empty path can never be opened, so a stored path always marks an open object.
  if (!this->path.Assign(path)) {
    // Close would skip this handle, since IsOpen sees only the empty path.
    CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
    return false;
  }
  return true;
}

bool DiskFile::Create(const char* path) {
  HANDLE created = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (created == INVALID_HANDLE_VALUE) return false;
  // This handle shares nothing, so Open would be refused while it is held.
  CloseHandle(created);
  return Open(path);
}

bool DiskFile::Seek(uint32_t offset) {
  return SetFilePointer(handle, static_cast<LONG>(offset), nullptr, FILE_BEGIN) !=
         INVALID_SET_FILE_POINTER;
}

bool DiskFile::ReadAt(uint32_t offset, uint32_t size, void* buffer) {
  if (!IsOpen() || !Seek(offset)) return false;
  DWORD transferred = 0;
  if (!ReadFile(handle, buffer, size, &transferred, nullptr)) return false;
  // ReadFile also succeeds when the file ends early: 20 bytes asked for at offset 90 of 100
  // transfer 10, which gives false.
  return transferred == size;
}

bool DiskFile::WriteAt(uint32_t offset, uint32_t size, const void* buffer) {
  if (!IsOpen() || !Seek(offset)) return false;
  DWORD transferred = 0;
  if (!WriteFile(handle, buffer, size, &transferred, nullptr)) return false;
  if (transferred == size) return true;
  SetLastError(ERROR_DISK_FULL);
  return false;
}

bool DiskFile::GetSize(uint32_t& size) {
  if (!IsOpen()) return false;
  DWORD high = 0;
  DWORD low = GetFileSize(handle, &high);
  if (low == INVALID_FILE_SIZE) return false;
  // A length of 0x100000005 arrives as high 1 and low 5; low alone would pass for 5 bytes.
  size = high != 0 ? 0xFFFFFFFFu : low;
  return true;
}

bool DiskFile::SetSize(uint32_t size) {
  if (!IsOpen() || !Seek(size)) return false;
  return SetEndOfFile(handle) != FALSE;
}

bool DiskFile::Close() {
  bool result = true;
  if (IsOpen()) {
    result = CloseHandle(handle) != FALSE;
    handle = nullptr;
  }
  path.Clear();
  return result;
}

NarrowString DiskFile::Name() const {
  NarrowString name;
  name.Assign(IsOpen() ? path.c_str() : "<unknown>");
  return name;
}
