/*
 * Gives the packer its file access on Win32: it finds out what a path names, reads inputs at given
 * offsets, and builds the output in a temporary file that takes the target's name only when
 * OutputFile::Commit renames it. The order is Create, Write, Commit; Discard, run by the
 * destructor and by a failed Commit, removes the temporary instead. The output class and the
 * console interrupt handler share cleanupPath, which points into the characters of temporary_, so
 * the two must change together. Operations that can fail return false and leave a message in
 * `error`.
 */
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include "pack_file.h"

namespace {

// System messages end in a full stop and a line break, which the loop strips so that the text can
// close an error line: "Access is denied.\r\n" becomes "Access is denied". A code without a system
// text gives "system error" and its number.
std::string SystemMessage(DWORD code) {
  char text[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, text, sizeof text, nullptr);
  while (length != 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                         text[length - 1] == '.' || text[length - 1] == ' ')) {
    --length;
  }
  if (length == 0) return "system error " + std::to_string(code);
  return std::string(text, length);
}

std::string Describe(const std::string& what, const std::string& path, DWORD code) {
  return what + " " + path + ": " + SystemMessage(code);
}

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// The temporary file a console interrupt must remove; null while there is none. The file
// is open with FILE_SHARE_DELETE, so deleting it marks it for deletion when the process's
// handle closes at exit.
const char* volatile cleanupPath = nullptr;

BOOL WINAPI RemoveTemporaryOnInterrupt(DWORD) {
  const char* path = cleanupPath;
  if (path != nullptr) DeleteFileA(path);
  return FALSE;  // the default handler ends the process
}

// A failed registration leaves the flag false, so the next Create tries again; after a success the
// handler is not added a second time.
void InstallInterruptCleanup() {
  static bool installed = false;
  if (!installed) installed = SetConsoleCtrlHandler(RemoveTemporaryOnInterrupt, TRUE) != 0;
}

}  // namespace

// A missing path is an answer, not an error, so it returns true. For Missing and Other only `kind`
// is set; size and identity hold something only after RegularFile or Directory.
bool InspectPath(const std::string& path, PathKind& kind, uint64_t& size, FileIdentity& identity,
                 std::string& error) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
        code == ERROR_INVALID_NAME) {
      kind = PathKind::Missing;
      return true;
    }
    error = Describe("cannot examine", path, code);
    return false;
  }
  // Asking for no access rights is enough to query the file and avoids sharing conflicts with its
  // other users. CreateFileA opens a directory only with FILE_FLAG_BACKUP_SEMANTICS.
  HANDLE handle =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = Describe("cannot examine", path, GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION information;
  DWORD type = GetFileType(handle);
  bool known = type == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &information) != 0;
  // Taken before CloseHandle, which may replace the last error.
  DWORD code = GetLastError();
  CloseHandle(handle);
  if (type != FILE_TYPE_DISK) {
    kind = PathKind::Other;  // a device, a pipe or a console
    return true;
  }
  if (!known) {
    error = Describe("cannot examine", path, code);
    return false;
  }
  kind = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Directory
                                                                        : PathKind::RegularFile;
  size = static_cast<uint64_t>(information.nFileSizeHigh) << 32 | information.nFileSizeLow;
  identity.volume = information.dwVolumeSerialNumber;
  identity.index =
      static_cast<uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow;
  return true;
}

InputFile::~InputFile() {
  if (handle_ != -1) CloseHandle(AsHandle(handle_));
}

bool InputFile::Open(const std::string& path, std::string& error) {
  // Sharing reads alone keeps others from opening the file for writing or deletion while this
  // handle is open.
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = Describe("cannot open", path, GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = "cannot read " + path + ": not a regular file";
    CloseHandle(handle);
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(handle);
  path_ = path;
  return true;
}

bool InputFile::Size(uint64_t& size, std::string& error) const {
  LARGE_INTEGER length;
  if (!GetFileSizeEx(AsHandle(handle_), &length)) {
    error = Describe("cannot examine", path_, GetLastError());
    return false;
  }
  size = static_cast<uint64_t>(length.QuadPart);
  return true;
}

bool InputFile::ReadFully(uint64_t offset, size_t size, void* buffer, std::string& error) const {
  unsigned char* out = static_cast<unsigned char*>(buffer);
  while (size != 0) {
    // ReadFile takes a 32-bit count, so a large request goes in pieces of at most 1 GiB; 2.5 GiB
    // needs at least three reads.
    DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    // The position travels with the call, so no seek is needed first. Offset 0x180000000 splits
    // into OffsetHigh 1 and Offset 0x80000000.
    OVERLAPPED position = {};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD count = 0;
    if (!ReadFile(AsHandle(handle_), out, want, &count, &position)) {
      DWORD code = GetLastError();
      // A positioned read that starts at the end of the file fails with this code. It is turned
      // into a count of zero so that it gets the same message as any other early end.
      if (code != ERROR_HANDLE_EOF) {
        error = Describe("cannot read", path_, code);
        return false;
      }
      count = 0;
    }
    if (count == 0) {
      error = "cannot read " + path_ + ": it ended early (did it change while being packed?)";
      return false;
    }
    out += count;
    offset += count;
    size -= count;
  }
  return true;
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Create(const std::string& target, std::string& error) {
  Discard();
  InstallInterruptCleanup();
  std::string base = target + "." + std::to_string(CurrentProcessId());
  for (int attempt = 0; attempt < 100; ++attempt) {
    // For target "a.exe" and process 4711 the names tried are "a.exe.4711.tmp", "a.exe.4711.1.tmp"
    // and so on up to 99. Staying beside the target keeps the file on its volume, which the rename
    // in Commit needs.
    std::string candidate = base + (attempt != 0 ? "." + std::to_string(attempt) : "") + ".tmp";
    // CREATE_NEW fails on an existing file instead of truncating it, so a name in use moves the
    // loop on to the next.
    HANDLE handle = CreateFileA(candidate.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      handle_ = reinterpret_cast<intptr_t>(handle);
      target_ = target;
      temporary_ = candidate;
      // Must point at temporary_, which outlives this call, and not at `candidate`, which ends
      // with the loop pass.
      cleanupPath = temporary_.c_str();
      return true;
    }
    DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
      error = Describe("cannot create a temporary file beside", target, code);
      return false;
    }
  }
  error = "cannot create a temporary file beside " + target + ": too many exist already";
  return false;
}

bool OutputFile::Write(const void* data, size_t size, std::string& error) {
  const unsigned char* in = static_cast<const unsigned char*>(data);
  while (size != 0) {
    DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD count = 0;
    if (!WriteFile(AsHandle(handle_), in, want, &count, nullptr) || count == 0) {
      error = Describe("cannot write", temporary_, GetLastError());
      return false;
    }
    in += count;
    size -= count;
  }
  return true;
}

bool OutputFile::Commit(std::string& error) {
  HANDLE handle = AsHandle(handle_);
  // Given up first, so that Discard on the failure paths below does not close the same handle
  // again.
  handle_ = -1;
  if (!FlushFileBuffers(handle)) {
    // The message is built before CloseHandle and Discard: the first may change the last error,
    // the second empties temporary_.
    error = Describe("cannot flush", temporary_, GetLastError());
    CloseHandle(handle);
    Discard();
    return false;
  }
  if (!CloseHandle(handle)) {
    error = Describe("cannot write", temporary_, GetLastError());
    Discard();
    return false;
  }
  // An earlier output stays in place until this step replaces it.
  if (!MoveFileExA(temporary_.c_str(), target_.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = Describe("cannot rename " + temporary_ + " to", target_, GetLastError());
    Discard();
    return false;
  }
  // Cleared before the string it points into. With temporary_ empty, the destructor's Discard then
  // has nothing to delete.
  cleanupPath = nullptr;
  temporary_.clear();
  return true;
}

// Can be called repeatedly: each part runs only while there is a handle or a name, and resets it.
// The handle is closed before the deletion, so the file goes at once.
void OutputFile::Discard() {
  if (handle_ != -1) CloseHandle(AsHandle(handle_));
  handle_ = -1;
  if (!temporary_.empty()) {
    DeleteFileA(temporary_.c_str());
    cleanupPath = nullptr;
    temporary_.clear();
  }
}

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

unsigned long CurrentProcessId() { return GetCurrentProcessId(); }
