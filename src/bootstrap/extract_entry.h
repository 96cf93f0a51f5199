// One step of the launch sequence: a stored file written into the work directory.
#ifndef STAGELIFT_BOOTSTRAP_EXTRACT_ENTRY_H_
#define STAGELIFT_BOOTSTRAP_EXTRACT_ENTRY_H_

#include <windows.h>

#include "format/payload_format.h"
#include "fs/disk_file.h"
#include "fs/narrow_string.h"

// Inflates the row `entry` of the launcher's own file `own` (an .xz row: its blocks side
// by side, DecodeXzBlocksSideBySide) and writes it as a file of the work directory,
// scheduled for deletion at the next restart. A row whose name ends in ".exe" becomes
// `programPath`, replacing any earlier one. True when the file was written in full.
// False when the row cannot be inflated, there is no work directory, or the file cannot
// be created or written in full: a file that could not be written in full is closed and
// deleted again, since it is not scheduled and would stay for good, keeping the work
// directory too; when it cannot be deleted now, it is scheduled for deletion at the
// restart instead. After false, GetLastError says why: ERROR_FILE_CORRUPT when the row
// cannot be inflated, ERROR_CANCELLED when the user cancelled (extraction_progress.h:
// the file being written is deleted as a partly written one, and no later one is made),
// else what the failed file call left (ERROR_DISK_FULL for a full disk).
bool ExtractPayloadEntry(DiskFile& own, const PayloadEntry& entry, NarrowString& programPath);

// Extracts the `count` rows of `directory` (ReadPayloadDirectory's block) in order, as
// ExtractPayloadEntry does one by one, with the same outcome: true when every file was
// written; false at the first row that cannot be read, decoded or written, with every
// row before it written and none after it. On one processor, and for a payload of zlib
// rows alone, the rows are taken one by one, as ExtractPayloadEntry takes them. Otherwise
// rows are read ahead while the decoding threads (RowDecoder) work on
// those before them, as long as the rows in flight fit together in what the largest
// row's stored and inflated bytes take (the memory a launcher needs for that row
// alone), and written in order: the memory stays that of the largest row, plus the
// threads' dictionaries.
bool ExtractPayloadEntries(DiskFile& own, const unsigned char* directory, uint32_t count,
                           NarrowString& programPath);

// Tests stand in for DeleteFileA, to make the deletion of a partly written file fail as
// it does when another program holds the file. A null function is the system's own.
using DeleteFileFunction = BOOL(WINAPI*)(LPCSTR);
class ScopedDeleteFileForTesting {
 public:
  explicit ScopedDeleteFileForTesting(DeleteFileFunction deleteFile);
  ~ScopedDeleteFileForTesting();

  ScopedDeleteFileForTesting(const ScopedDeleteFileForTesting&) = delete;
  ScopedDeleteFileForTesting& operator=(const ScopedDeleteFileForTesting&) = delete;

 private:
  DeleteFileFunction previous_;
};

#endif  // STAGELIFT_BOOTSTRAP_EXTRACT_ENTRY_H_
