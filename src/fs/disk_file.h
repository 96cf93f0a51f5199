// DiskFile: one open file on disk, held as a Win32 handle together with the path it
// was opened under. Every transfer names its own offset, moves the file position
// there and moves the whole count in one system call; nothing is buffered and no
// position is kept between calls.
//
// The object is open exactly when its path is non-empty; the handle is never
// examined to decide that. Offsets and counts are unsigned 32-bit values, and the
// seek takes an offset as a signed distance, so offsets from 0x80000000 up fail.
#ifndef STAGELIFT_FS_DISK_FILE_H_
#define STAGELIFT_FS_DISK_FILE_H_

#include <stdint.h>
#include <windows.h>

#include "fs/narrow_string.h"

class DiskFile {
 public:
  // A closed object; no system call.
  DiskFile() = default;
  // Closes the file if it is open, dropping the result.
  ~DiskFile();

  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  bool IsOpen() const { return !path.empty(); }

  // Opens an existing file for reading and writing, or, when that is refused, for
  // reading alone; others may read it meanwhile but not write it. False when the
  // object is already open (nothing changes), when both attempts fail, or when the
  // path cannot be stored (the handle is then closed again); the object then stays
  // as it was.
  bool Open(const char* path);

  // Creates the file, or empties an existing one to length 0, then opens it as
  // Open does. The create call is made whatever the object's state, so on an open
  // object the named file is created or emptied and then Open refuses: false, and
  // the object stays open on its former file. False when the file cannot be
  // created; the object is not touched.
  bool Create(const char* path);

  // One seek to `offset` and one transfer of `size` bytes. True only when all
  // `size` bytes moved. A short transfer is a failure, and the bytes that did move
  // stay where they went (a read past the end leaves the bytes up to the end in
  // `buffer`). False without a system call while closed. After a short write that the
  // system reported as done, the last error is ERROR_DISK_FULL: a file on a disk takes
  // fewer bytes than asked only when there is no room for more.
  bool ReadAt(uint32_t offset, uint32_t size, void* buffer);
  bool WriteAt(uint32_t offset, uint32_t size, const void* buffer);

  // The file's length; 0xFFFFFFFF for a file of 4 GiB or more. False while closed
  // or when the system cannot tell; `size` is then not written.
  bool GetSize(uint32_t& size);

  // Sets the file's length to `size`. The file position is left at `size`.
  bool SetSize(uint32_t size);

  // Closes the file. True while closed (no system call); otherwise the result of
  // closing the handle. Either way the object is closed afterwards.
  bool Close();

  // A copy of the path while open, else "<unknown>". An empty string comes back
  // only when memory is short.
  NarrowString Name() const;

 private:
  bool Seek(uint32_t offset);

  HANDLE handle = nullptr;
  NarrowString path;
};

#endif  // STAGELIFT_FS_DISK_FILE_H_
