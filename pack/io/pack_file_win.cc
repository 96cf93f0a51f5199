#include <io.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>
#include <winternl.h>

#include <vector>

#include "io/pack_file.h"

namespace {

std::string SystemMessage(DWORD code) {
  char text[512];
  // No arguments are supplied for placeholders such as %1, so they must be left as they stand.
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, text, sizeof text, nullptr);
  // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
  // is denied", fit for the end of a longer message. Testing the length first keeps the index from
  // going below zero.
  while (length != 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                         text[length - 1] == '.' || text[length - 1] == ' ')) {
    --length;
  }
  // Reached when the system has no text for the code, or when trimming left nothing: code 5 would
  // then read "system error 5".
  if (length == 0) return "system error " + std::to_string(code);
  return std::string(text, length);
}

std::string Describe(const std::string& what, const std::string& path, DWORD code) {
  return what + " " + path + ": " + SystemMessage(code);
}

// INVALID_HANDLE_VALUE is -1 as an integer, so the classes' test against -1 matches the value the
// system uses for no file.
HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// The temporary file a console interrupt must remove; null while there is none. The file
// is open with FILE_SHARE_DELETE, so deleting it marks it for deletion when the process's
// handle closes at exit.
const char* volatile cleanupPath = nullptr;

// The file OutputDirectory is writing, opened with DELETE access; marked for deletion
// through its own handle, so it goes when the process's handle closes at exit.
volatile HANDLE cleanupHandle = INVALID_HANDLE_VALUE;

// Marks the file open as `handle` for deletion once its last handle closes.
void MarkForDeletion(HANDLE handle) {
  // Needs a handle with DELETE access, which CreateInDirectory asks for. OutputFile opens its file
  // with GENERIC_WRITE alone, so that one is removed by path.
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = TRUE;
  SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

// Held while a file is made and registered above, while it is renamed over its name,
// unregistered and closed, and by the interrupt handler, which runs on a thread of its
// own: an interrupt in between waits until the file is registered, or until the handle
// that names the final file after the rename is no longer registered.
SRWLOCK cleanupLock = SRWLOCK_INIT;

// Holds cleanupLock from construction to Release or the end of the scope. An SRW lock is not
// recursive: a second CleanupLocked on the same thread while one is held would wait forever.
class CleanupLocked {
 public:
  CleanupLocked() { AcquireSRWLockExclusive(&cleanupLock); }
  ~CleanupLocked() { Release(); }
  // Lets an interrupt through again before the end of the scope.
  void Release() {
    // The destructor calls this again after an explicit Release; `held_` keeps the lock from being
    // released twice.
    if (held_) ReleaseSRWLockExclusive(&cleanupLock);
    held_ = false;
  }
  CleanupLocked(const CleanupLocked&) = delete;
  CleanupLocked& operator=(const CleanupLocked&) = delete;

 private:
  bool held_ = true;
};

AfterRenameFunction afterRenameFunction = nullptr;

// Taking the lock first makes the handler wait out a creation in progress, so it then sees the new
// file registered. Returning FALSE passes the event on to the next handler.
BOOL WINAPI RemoveTemporaryOnInterrupt(DWORD) {
  CleanupLocked locked;
  const char* path = cleanupPath;
  if (path != nullptr) DeleteFileA(path);
  HANDLE handle = cleanupHandle;
  if (handle != INVALID_HANDLE_VALUE) MarkForDeletion(handle);
  return FALSE;  // the default handler ends the process
}

void InstallInterruptCleanup() {
  // The system keeps a list of handlers, and one added twice would run twice. The flag is set only
  // on success, so a failed installation is tried again at the next output.
  static bool installed = false;
  if (!installed) installed = SetConsoleCtrlHandler(RemoveTemporaryOnInterrupt, TRUE) != 0;
}

// Reads what the open `handle` names and closes it. True with `kind` Other for a
// device, a pipe or a console; otherwise true with `information` filled and `kind` left
// for the caller to set. False with a message about `path` when the system cannot tell.
bool ExamineAndClose(HANDLE handle, const std::string& path, PathKind& kind,
                     BY_HANDLE_FILE_INFORMATION& information, std::string& error) {
  DWORD type = GetFileType(handle);
  bool known = type == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &information) != 0;
  // Read before CloseHandle, which may overwrite the last error.
  DWORD code = GetLastError();
  CloseHandle(handle);
  if (type != FILE_TYPE_DISK) {
    kind = PathKind::Other;
    return true;
  }
  if (!known) {
    error = Describe("cannot examine", path, code);
    return false;
  }
  // A provisional value: both callers stop when `kind` is Other, so a leftover Other must not
  // survive here. They then set the final kind from the attributes.
  kind = PathKind::RegularFile;
  return true;
}

}  // namespace

// Asks for the attributes first, to tell a missing path from a failure, then opens the path for
// its size and identity. `size` and `identity` are set only for a file or a directory; for Missing
// and Other they keep what they held.
bool InspectPath(const std::string& path, PathKind& kind, uint64_t& size, FileIdentity& identity,
                 std::string& error) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD code = GetLastError();
    // A missing path is an answer, not an error, whether the last name or a directory on the way
    // is absent or the name could not exist at all.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
        code == ERROR_INVALID_NAME) {
      kind = PathKind::Missing;
      return true;
    }
    error = Describe("cannot examine", path, code);
    return false;
  }
  // Zero access asks for metadata only and so does not need the right to read the content.
  // FILE_FLAG_BACKUP_SEMANTICS is required to open a directory.
  HANDLE handle =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = Describe("cannot examine", path, GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (!ExamineAndClose(handle, path, kind, information, error)) return false;
  if (kind == PathKind::Other) return true;
  kind = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Directory
                                                                        : PathKind::RegularFile;
  // The cast comes before the shift because a 32-bit value cannot be shifted by 32. High 1 and low
  // 5 give 4294967301.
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
  // Sharing for reading only: the open fails while another process has the file open for writing,
  // and afterwards none can open it to write or delete until the handle closes.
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
  // Set only after the checks, so a failed Open leaves the members as they were.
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

// Passes an explicit offset with every read, so calls can come in any order. Succeeds only when
// all `size` bytes have arrived; a size of zero succeeds without reading.
bool InputFile::ReadFully(uint64_t offset, size_t size, void* buffer, std::string& error) const {
  unsigned char* out = static_cast<unsigned char*>(buffer);
  while (size != 0) {
    // ReadFile takes a 32-bit count, so a larger request is split: 0x50000000 bytes are asked for
    // as 0x40000000 and then 0x10000000.
    DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    OVERLAPPED position = {};
    // The offset travels in two halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD count = 0;
    if (!ReadFile(AsHandle(handle_), out, want, &count, &position)) {
      DWORD code = GetLastError();
      // A read at an explicit offset past the end fails with this code instead of returning zero
      // bytes; both forms go on to the message below.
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

// Removes a file that was never committed. After a successful Commit there is no handle and no
// temporary name, so nothing happens.
OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Create(const std::string& target, std::string& error) {
  Discard();
  InstallInterruptCleanup();
  CleanupLocked locked;
  for (int attempt = 0; attempt < TemporaryNameAttempts; ++attempt) {
    std::string candidate = TemporaryName(target, attempt);
    // CREATE_NEW never opens an existing file, so a name already taken leads to the next attempt
    // instead of an overwrite.
    HANDLE handle = CreateFileA(candidate.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      handle_ = reinterpret_cast<intptr_t>(handle);
      target_ = target;
      temporary_ = candidate;
      // Points into the buffer of `temporary_`, which must not change while registered; Commit and
      // Discard therefore reset the pointer before clearing the string.
      cleanupPath = temporary_.c_str();
      return true;
    }
    DWORD code = GetLastError();
    // Only a taken name is worth another attempt; other failures, such as a missing directory, end
    // the search at once.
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
    // A write that reports success but no bytes counts as a failure, or the loop would never end.
    if (!WriteFile(AsHandle(handle_), in, want, &count, nullptr) || count == 0) {
      error = Describe("cannot write", temporary_, GetLastError());
      return false;
    }
    in += count;
    size -= count;
  }
  return true;
}

bool OutputFile::Overwrite(uint64_t offset, const void* data, size_t size, std::string& error) {
  LARGE_INTEGER at, end = {};
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(AsHandle(handle_), at, nullptr, FILE_BEGIN)) {
    error = Describe("cannot write", temporary_, GetLastError());
    return false;
  }
  bool written = Write(data, size, error);
  if (!SetFilePointerEx(AsHandle(handle_), end, nullptr, FILE_END) && written) {
    error = Describe("cannot write", temporary_, GetLastError());
    return false;
  }
  return written;
}

// Flushes, closes and renames, in that order, so the target's name goes only to a file whose data
// has been flushed. A failure at any step removes the temporary file and leaves the target's name
// alone.
bool OutputFile::Commit(std::string& error) {
  HANDLE handle = AsHandle(handle_);
  // Given up first, so that Discard on the failure paths does not close the handle a second time.
  handle_ = -1;
  if (!FlushFileBuffers(handle)) {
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
  // Replaces an existing target. Without MOVEFILE_COPY_ALLOWED, a move to another volume fails
  // instead of turning into a copy.
  if (!MoveFileExA(temporary_.c_str(), target_.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = Describe("cannot rename " + temporary_ + " to", target_, GetLastError());
    Discard();
    return false;
  }
  cleanupPath = nullptr;
  temporary_.clear();
  return true;
}

// Can be called repeatedly. The handle is closed before the deletion, since a file still open
// would only be marked for it.
void OutputFile::Discard() {
  if (handle_ != -1) CloseHandle(AsHandle(handle_));
  handle_ = -1;
  if (!temporary_.empty()) {
    DeleteFileA(temporary_.c_str());
    cleanupPath = nullptr;
    temporary_.clear();
  }
}

namespace {

// A stored name as UTF-16 for the native calls; false when it is no valid UTF-8.
bool WideName(const std::string& name, std::wstring& wide) {
  int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(),
                                   static_cast<int>(name.size()), nullptr, 0);
  // Zero means invalid UTF-8 or an empty name, so an empty name is refused too.
  if (length <= 0) return false;
  wide.assign(static_cast<size_t>(length), L'\0');
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(),
                             static_cast<int>(name.size()), &wide[0], length) == length;
}

// Opens or creates `name` inside the directory open as `directory`, the way openat does:
// the name is looked up in that directory, whatever its path now leads to. Letter case
// is ignored, as Win32 calls ignore it. A link (a reparse point) is opened itself, never
// followed. The NTSTATUS of the call; `handle` is set only on success.
NTSTATUS OpenInDirectory(HANDLE directory, const std::wstring& name, ACCESS_MASK access,
                         ULONG share, ULONG disposition, ULONG options, HANDLE& handle) {
  UNICODE_STRING text;
  // The string is borrowed, not copied, so `name` must outlive the call. Lengths here are in
  // bytes: five UTF-16 units give 10.
  text.Buffer = const_cast<PWSTR>(name.c_str());
  text.Length = static_cast<USHORT>(name.size() * sizeof(WCHAR));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, directory, nullptr);
  IO_STATUS_BLOCK io = {};
  HANDLE opened = INVALID_HANDLE_VALUE;
  // FILE_SYNCHRONOUS_IO_NONALERT requires SYNCHRONIZE in `access`, which is why the callers
  // include it; it lets WriteAll write without an OVERLAPPED.
  NTSTATUS status = NtCreateFile(
      &opened, access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
      options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (NT_SUCCESS(status)) handle = opened;
  return status;
}

// Creates `name` new in `directory` for writing, with DELETE access so that the handle
// alone can remove or rename it. Fails when anything exists under the name.
NTSTATUS CreateInDirectory(HANDLE directory, const std::wstring& name, HANDLE& handle) {
  // Share mode 0 keeps others from opening the file while it is written. Deleting it by path would
  // be refused as well, so removal goes through this handle.
  return OpenInDirectory(directory, name, GENERIC_WRITE | DELETE | SYNCHRONIZE, 0, FILE_CREATE,
                         FILE_NON_DIRECTORY_FILE, handle);
}

// Turns a native status into a Win32 code, which SystemMessage and the comparisons with ERROR_
// constants expect.
DWORD ErrorOf(NTSTATUS status) { return RtlNtStatusToDosError(status); }

}  // namespace

OutputDirectory::~OutputDirectory() {
  if (handle_ != -1) CloseHandle(AsHandle(handle_));
}

bool OutputDirectory::Open(const std::string& path, std::string& error) {
  return OpenDirectory(path, true, error);
}

bool OutputDirectory::OpenMade(const std::string& path, std::string& error) {
  return OpenDirectory(path, false, error);
}

bool OutputDirectory::OpenDirectory(const std::string& path, bool followLink, std::string& error) {
  // No FILE_SHARE_DELETE: the directory cannot be renamed or removed while it is open.
  HANDLE handle = CreateFileA(
      path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = Describe("cannot open the directory", path, GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    error = "cannot write into " + path + ": not a directory";
    CloseHandle(handle);
    return false;
  }
  // A link to a directory carries the directory attribute too and passes the check above. With
  // `followLink` false the link itself was opened, so its reparse attribute shows here.
  if (!followLink && (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    error = "cannot write into " + path + ": it is a link now, not the directory just made";
    CloseHandle(handle);
    return false;
  }
  // The previous directory is let go only once the new one is accepted; a failed call leaves the
  // object on the old one.
  if (handle_ != -1) CloseHandle(AsHandle(handle_));
  handle_ = reinterpret_cast<intptr_t>(handle);
  path_ = path;
  return true;
}

bool OutputDirectory::Inspect(const std::string& name, PathKind& kind, std::string& error) const {
  const std::string target = path_ + "\\" + name;
  std::wstring wide;
  if (!WideName(name, wide)) {
    error = "cannot examine " + target + ": the name is not valid UTF-8";
    return false;
  }
  HANDLE handle = INVALID_HANDLE_VALUE;
  NTSTATUS status =
      OpenInDirectory(AsHandle(handle_), wide, FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, 0, handle);
  if (!NT_SUCCESS(status)) {
    DWORD code = ErrorOf(status);
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      kind = PathKind::Missing;
      return true;
    }
    error = Describe("cannot examine", target, code);
    return false;
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (!ExamineAndClose(handle, target, kind, information, error)) return false;
  if (kind == PathKind::Other) return true;
  DWORD attributes = information.dwFileAttributes;
  // The reparse test comes first because a link to a directory has both attributes and must be
  // reported as Link.
  kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? PathKind::Link
         : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? PathKind::Directory
                                                          : PathKind::RegularFile;
  return true;
}

bool OutputDirectory::Create(const std::string& name, bool replace, DirectoryFile& file,
                             std::string& error) {
  file.Abandon();
  InstallInterruptCleanup();
  const HANDLE directory = AsHandle(handle_);
  const std::string target = path_ + "\\" + name;
  std::wstring wideName;
  if (!WideName(name, wideName)) {
    error = "cannot create " + target + ": the name is not valid UTF-8";
    return false;
  }
  std::string created = name;
  HANDLE handle = INVALID_HANDLE_VALUE;
  CleanupLocked locked;
  if (!replace) {
    NTSTATUS status = CreateInDirectory(directory, wideName, handle);
    if (!NT_SUCCESS(status)) {
      error = Describe("cannot create", target, ErrorOf(status));
      return false;
    }
  } else {
    for (int attempt = 0; attempt < TemporaryNameAttempts && handle == INVALID_HANDLE_VALUE;
         ++attempt) {
      created = TemporaryName(name, attempt);
      std::wstring wide;
      WideName(created, wide);
      NTSTATUS status = CreateInDirectory(directory, wide, handle);
      DWORD code = ErrorOf(status);
      if (!NT_SUCCESS(status) && code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
        error = Describe("cannot create a temporary file beside", target, code);
        return false;
      }
    }
    if (handle == INVALID_HANDLE_VALUE) {
      error = "cannot create a temporary file beside " + target + ": too many exist already";
      return false;
    }
  }
  cleanupHandle = handle;
  file.directory_ = handle_;
  file.handle_ = reinterpret_cast<intptr_t>(handle);
  file.name_ = name;
  file.created_ = created;
  file.path_ = path_;
  file.replace_ = replace;
  return true;
}

bool OutputDirectory::Write(const std::string& name, const void* data, size_t size, bool replace,
                            std::string& error) {
  DirectoryFile file;
  return Create(name, replace, file, error) && file.WriteAt(0, data, size, error) &&
         file.Finish(error);
}

bool DirectoryFile::Fail(const std::string& message, std::string& error) {
  error = message;
  Abandon();
  return false;
}

bool DirectoryFile::WriteAt(uint64_t offset, const void* data, size_t size, std::string& error) {
  const unsigned char* in = static_cast<const unsigned char*>(data);
  while (size != 0) {
    DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    // The handle is synchronous: the position goes with each write, whatever the file's
    // pointer, so a file past 4 GiB is written from a 32-bit program as well.
    OVERLAPPED position = {};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD count = 0;
    if (!::WriteFile(AsHandle(handle_), in, want, &count, &position) || count == 0) {
      return Fail(Describe("cannot write", path_ + "\\" + created_, GetLastError()), error);
    }
    in += count;
    offset += count;
    size -= count;
  }
  return true;
}

bool DirectoryFile::Finish(std::string& error) {
  const HANDLE handle = AsHandle(handle_);
  const std::string written = path_ + "\\" + created_;
  if (replace_ && !FlushFileBuffers(handle)) {
    return Fail(Describe("cannot flush", written, GetLastError()), error);
  }
  // From the rename on the handle names the file that replaced the old one: an interrupt
  // that marked it for deletion then would lose both, so it waits until the handle is
  // unregistered and closed.
  CleanupLocked finishing;
  if (replace_) {
    std::wstring wideName;
    WideName(name_, wideName);
    // Renamed through its own handle into the same directory handle: the name is replaced,
    // a link as well, and never followed.
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + wideName.size() * sizeof(WCHAR));
    FILE_RENAME_INFO* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = AsHandle(directory_);
    rename->FileNameLength = static_cast<DWORD>(wideName.size() * sizeof(WCHAR));
    memcpy(rename->FileName, wideName.data(), rename->FileNameLength);
    IO_STATUS_BLOCK io = {};
    NTSTATUS status = NtSetInformationFile(handle, &io, rename, static_cast<ULONG>(buffer.size()),
                                           FileRenameInformation);
    if (!NT_SUCCESS(status)) {
      finishing.Release();
      return Fail(
          Describe("cannot rename " + written + " to", path_ + "\\" + name_, ErrorOf(status)),
          error);
    }
    if (afterRenameFunction != nullptr) afterRenameFunction();
  }
  cleanupHandle = INVALID_HANDLE_VALUE;
  handle_ = -1;
  if (!CloseHandle(handle)) {
    error = Describe("cannot write", path_ + "\\" + name_, GetLastError());
    return false;
  }
  return true;
}

void DirectoryFile::Abandon() {
  if (handle_ == -1) return;
  CleanupLocked failing;
  const HANDLE handle = AsHandle(handle_);
  MarkForDeletion(handle);
  cleanupHandle = INVALID_HANDLE_VALUE;
  CloseHandle(handle);
  handle_ = -1;
}

ScopedAfterRenameForTesting::ScopedAfterRenameForTesting(AfterRenameFunction afterRename)
    : previous_(afterRenameFunction) {
  afterRenameFunction = afterRename;
}

ScopedAfterRenameForTesting::~ScopedAfterRenameForTesting() { afterRenameFunction = previous_; }

void RemoveTemporaryAsOnInterruptForTesting() { RemoveTemporaryOnInterrupt(CTRL_C_EVENT); }

bool MakeDirectory(const std::string& path, std::string& error) {
  // Fails when the name already exists, even as a directory, and makes only the last component, so
  // the parent must exist.
  if (!CreateDirectoryA(path.c_str(), nullptr)) {
    error = Describe("cannot make the directory", path, GetLastError());
    return false;
  }
  return true;
}

// _isatty is true for any character device, not just a console.
bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

unsigned long CurrentProcessId() { return GetCurrentProcessId(); }

bool ProgramPath(std::string& path, std::string& error) {
  // The manifest's code page makes the narrow name UTF-8.
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    DWORD length = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      error = Describe("cannot find the running program", "stagelift-pack.exe", GetLastError());
      return false;
    }
    if (length < buffer.size()) {
      path.assign(buffer.data(), length);
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}
