// One step of the launch sequence: a stored file written into the work directory.
#ifndef STAGELIFT_BOOTSTRAP_EXTRACT_ENTRY_H_
#define STAGELIFT_BOOTSTRAP_EXTRACT_ENTRY_H_

#include <windows.h>

#include "format/payload_format.h"
#include "fs/disk_file.h"
#include "fs/narrow_string.h"

// Streams the row `entry` of the launcher's own file `own` (row_stream.h) on the calling
// thread into a file of the work directory, scheduled for deletion at the next restart
// once it is complete. A row whose name ends in ".exe" becomes `programPath`, replacing
// any earlier one. True when the file was written in full. False when the row cannot be
// read or decoded, there is no work directory, or the file cannot be created or written
// in full: a row that fails before its file is made leaves none; a file begun is closed
// and deleted again, since it is not scheduled and would stay for good, keeping the work
// directory too; when it cannot be deleted now, it is scheduled for deletion at the
// restart instead. After false, GetLastError says why: ERROR_FILE_CORRUPT when the row
// cannot be read or decoded (or there was no memory to decode it), ERROR_CANCELLED when
// the user cancelled (extraction_progress.h: the file being written is deleted as a
// partly written one, and no later one is made), else what the failed file call left
// (ERROR_DISK_FULL for a full disk).
bool ExtractPayloadEntry(DiskFile& own, const PayloadEntry& entry, NarrowString& programPath);

// Extracts the `count` rows of `directory` (ReadPayloadDirectory's block) with the
// outcome of ExtractPayloadEntry taking them one by one: true when every file was
// written; false when a row cannot be read, decoded or written, with every row before
// the lowest such row written in full, no file of it or of any row after it left
// (deleted, or scheduled when it cannot be), and the error that row leaves. Restart
// requests are made in row order. When the first row is damaged, a work directory made
// for its file is removed again at once (WorkDirectory::RemoveIfEmpty), as none was made
// before rows were streamed.
//
// On one processor (ExtractionThreadCount), the rows are streamed one by one on the
// calling thread, with no thread. Otherwise the calling thread prepares the rows in
// order (their checks, an .xz row's framing, their files), up to RowSlotCount ahead of
// the first unfinished one, while RowThreads streams them side by side, and finishes
// them in order; the first faulty row stops the work on every row after it. Memory is
// that of the threads (xz_threads.h), never of a file's size.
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
