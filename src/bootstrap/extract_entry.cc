#include "bootstrap/extract_entry.h"

#include <stdint.h>
#include <stdlib.h>

#include <new>

#include "bootstrap/launch_names.h"
#include "bootstrap/work_directory.h"
#include "bootstrap/xz_threads.h"
#include "cleanup/delete_at_restart.h"
#include "format/heap_buffer.h"
#include "format/payload_reader.h"
#include "format/row_stream.h"
#include "fs/compose.h"

namespace {

DeleteFileFunction deleteFileFunction = DeleteFileA;

// The launcher's own file as the threads read it: one read at a time, since each moves
// the file's position.
class OwnFile {
 public:
  explicit OwnFile(DiskFile& file) : file_(file) { InitializeCriticalSection(&lock_); }
  ~OwnFile() { DeleteCriticalSection(&lock_); }

  OwnFile(const OwnFile&) = delete;
  OwnFile& operator=(const OwnFile&) = delete;

  bool GetSize(uint32_t& size) {
    EnterCriticalSection(&lock_);
    bool known = file_.GetSize(size);
    LeaveCriticalSection(&lock_);
    return known;
  }

  bool ReadAt(uint32_t offset, uint32_t size, void* buffer) {
    EnterCriticalSection(&lock_);
    bool read = file_.ReadAt(offset, size, buffer);
    LeaveCriticalSection(&lock_);
    return read;
  }

 private:
  DiskFile& file_;
  CRITICAL_SECTION lock_;
};

// A file of the work directory while its row is written: the one place where the
// payload's bytes reach the disk. Each piece goes to its own 64-bit position with one
// positioned write, so the threads write the blocks of one file at once. With
// `threads` set, a piece is refused once work on the row is to stop.
class ExtractedFile final : public RowSink {
 public:
  ExtractedFile() = default;
  ~ExtractedFile() { Close(); }

  ExtractedFile(const ExtractedFile&) = delete;
  ExtractedFile& operator=(const ExtractedFile&) = delete;

  // Creates `path` afresh (or empties it) for writing alone; others may not open it
  // meanwhile. False, with the error of the create, when it cannot be made.
  bool Create(const char* path, const RowThreads* threads, uint32_t row) {
    threads_ = threads;
    row_ = row;
    handle_ =
        CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
      handle_ = nullptr;
      return false;
    }
    return true;
  }

  bool Write(uint64_t position, const unsigned char* bytes, uint32_t size) override {
    if (threads_ != nullptr && threads_->ShouldStop(row_)) return false;
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD written = 0;
    if (!WriteFile(handle_, bytes, size, &written, &at)) {
      error_ = GetLastError();
      return false;
    }
    if (written == size) return true;
    // A file on a disk takes fewer bytes than asked only when there is no room for more.
    error_ = ERROR_DISK_FULL;
    return false;
  }

  bool IsOpen() const { return handle_ != nullptr; }

  void Close() {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = nullptr;
  }

  // The error of the write that failed; ERROR_FILE_CORRUPT when none did.
  DWORD error() const { return error_; }

 private:
  HANDLE handle_ = nullptr;
  const RowThreads* threads_ = nullptr;
  uint32_t row_ = 0;
  DWORD error_ = ERROR_FILE_CORRUPT;
};

// One row from its preparation to its end: its stream in the launcher's file, its
// prepared framing, its file in the work directory and that file's path.
struct RowInFlight {
  explicit RowInFlight(OwnFile& own, uint32_t streamOffset) : stored(own, streamOffset) {}

  FileStoredBytes<OwnFile> stored;
  PayloadEntry entry;
  StoredRow row;
  ExtractedFile file;
  char target[PathBufferSize];
  DWORD beginError = 0;  // why BeginRow failed; 0 when it did not
};

PayloadEntry EntryAt(const unsigned char* directory, uint32_t index) {
  PayloadEntry entry;
  PayloadRow::At(directory, index).Decode(entry);
  return entry;
}

// The row's file is not complete: it is closed and deleted again, since it is not
// scheduled and would stay for good, keeping the work directory too; when it cannot be
// deleted now, it is scheduled for deletion at the restart instead. Nothing for a row
// whose file was never made.
void DiscardRow(RowInFlight& flight) {
  if (!flight.file.IsOpen()) return;
  flight.file.Close();
  if (!deleteFileFunction(flight.target)) DeleteAtRestart(flight.target);
}

// Checks the row and prepares its stream (PreparePayloadEntry), then creates its file.
// False with the error that ExtractPayloadEntry leaves: ERROR_FILE_CORRUPT for a row
// that cannot be read, else that of the create; no file is made then.
bool BeginRow(OwnFile& own, RowInFlight& flight, const RowThreads* threads, uint32_t index) {
  XzFault xzFault;
  if (PreparePayloadEntry(own, flight.entry, flight.stored, flight.row, xzFault) !=
      RowFault::None) {
    SetLastError(ERROR_FILE_CORRUPT);
    return false;
  }
  const NarrowString& directory = GetWorkDirectory().path;
  if (directory.empty()) return false;
  if (!ComposeText(flight.target, sizeof flight.target, directory.c_str(), flight.entry.name)) {
    return false;
  }
  return flight.file.Create(flight.target, threads, index);
}

// The row's file is complete: it is closed and scheduled for deletion at the restart, and
// an ".exe" becomes the program.
bool FinishRow(RowInFlight& flight, NarrowString& programPath) {
  flight.file.Close();
  DeleteAtRestart(flight.target);
  if (IsProgramName(flight.entry.name) && !programPath.Assign(flight.target)) return false;
  return true;
}

// The rows one after another on the calling thread, each streamed with `decoder`.
bool ExtractOneByOne(DiskFile& file, const unsigned char* directory, uint32_t count,
                     RowStreamDecoder& decoder, NarrowString& programPath, uint32_t& finished) {
  OwnFile own(file);
  for (finished = 0; finished < count; ++finished) {
    PayloadEntry entry = EntryAt(directory, finished);
    RowInFlight flight(own, entry.streamOffset);
    flight.entry = entry;
    if (!BeginRow(own, flight, nullptr, finished)) return false;
    RowFault fault = StreamStoredRow(flight.stored, flight.row, decoder, flight.file);
    if (fault != RowFault::None) {
      DWORD error = fault == RowFault::Write ? flight.file.error() : ERROR_FILE_CORRUPT;
      DiscardRow(flight);
      SetLastError(error);
      return false;
    }
    if (!FinishRow(flight, programPath)) return false;
  }
  return true;
}

// The rows in flight, in a ring of RowSlotCount: row i in slot i % RowSlotCount, made
// when the row is begun and destroyed when it is finished or discarded.
class RowRing {
 public:
  RowRing() : ready_(block_.Allocate(sizeof(RowInFlight) * RowSlotCount)) {}
  ~RowRing() {
    for (uint32_t i = 0; i < RowSlotCount; ++i) End(i);
  }

  RowRing(const RowRing&) = delete;
  RowRing& operator=(const RowRing&) = delete;

  bool ready() const { return ready_; }

  RowInFlight& Begin(uint32_t row, OwnFile& own, uint32_t streamOffset) {
    uint32_t slot = row % RowSlotCount;
    End(slot);
    made_[slot] = true;
    return *new (Slot(slot)) RowInFlight(own, streamOffset);
  }
  RowInFlight& At(uint32_t row) { return *Slot(row % RowSlotCount); }
  void End(uint32_t slot) {
    if (made_[slot]) Slot(slot)->~RowInFlight();
    made_[slot] = false;
  }

 private:
  RowInFlight* Slot(uint32_t slot) { return reinterpret_cast<RowInFlight*>(block_.get()) + slot; }

  HeapBuffer block_;
  bool ready_;
  bool made_[RowSlotCount] = {};
};

// The rows prepared and their files made in order on the calling thread, streamed by
// `threads` (started), finished in order. With a faulty row, the rows before it are
// finished (`finished` of them) and every row begun from it on is discarded, in row
// order. A row that could not be written sets `rewrite`: rows after it, written beside
// it, may have taken the room it lacked, so with them gone it is to be written again,
// and the rest one by one, to fail where rows written one by one fail.
bool ExtractSideBySide(OwnFile& own, const unsigned char* directory, uint32_t count,
                       RowThreads& threads, RowRing& ring, NarrowString& programPath,
                       uint32_t& finished, bool& rewrite) {
  rewrite = false;
  uint32_t begun = 0;
  bool beginning = true;
  for (finished = 0; finished < count; ++finished) {
    while (beginning && begun < count && begun < finished + RowSlotCount) {
      PayloadEntry entry = EntryAt(directory, begun);
      RowInFlight& flight = ring.Begin(begun, own, entry.streamOffset);
      flight.entry = entry;
      if (!BeginRow(own, flight, &threads, begun)) {
        flight.beginError = GetLastError();
        threads.Fail(begun++);
        beginning = false;
        break;
      }
      ThreadRow row;
      row.stored = &flight.stored;
      row.row = &flight.row;
      row.sink = &flight.file;
      threads.Add(begun++, row);
    }
    if (begun == count || !beginning) threads.Close();
    if (!threads.Wait(finished)) break;
    if (!FinishRow(ring.At(finished), programPath)) {
      DWORD error = GetLastError();
      ring.End(finished % RowSlotCount);
      threads.Stop();
      for (uint32_t i = finished + 1; i < begun; ++i) DiscardRow(ring.At(i));
      SetLastError(error);
      return false;
    }
    ring.End(finished % RowSlotCount);
  }
  if (finished == count) return true;
  // The lowest faulty row decides the error: what its begin or its write left, else a
  // damaged row. Rows before it are finished; it and every row begun after it are
  // discarded, once the threads that write them have ended.
  uint32_t faulty = threads.failedRow();
  RowFault fault = threads.fault();
  threads.Stop();
  const RowInFlight& first = ring.At(faulty);
  DWORD error = first.beginError != 0      ? first.beginError
                : fault == RowFault::Write ? first.file.error()
                                           : ERROR_FILE_CORRUPT;
  for (uint32_t i = finished; i < begun; ++i) DiscardRow(ring.At(i));
  rewrite = first.beginError == 0 && fault == RowFault::Write;
  SetLastError(error);
  return false;
}

}  // namespace

bool ExtractPayloadEntry(DiskFile& own, const PayloadEntry& entry, NarrowString& programPath) {
  RowStreamDecoder decoder;
  if (!decoder.Allocate()) {
    SetLastError(ERROR_FILE_CORRUPT);
    return false;
  }
  unsigned char row[PayloadEntrySize];
  EncodePayloadEntry(entry, row);
  uint32_t finished;
  return ExtractOneByOne(own, row, 1, decoder, programPath, finished);
}

bool ExtractPayloadEntries(DiskFile& own, const unsigned char* directory, uint32_t count,
                           NarrowString& programPath) {
  uint32_t finished = 0;
  bool extracted = false, done = false;
  uint32_t threadCount = ExtractionThreadCount();
  if (threadCount > 1 && count != 0) {
    OwnFile shared(own);
    // The ring outlives the threads, which read and write through its rows.
    RowRing ring;
    RowThreads threads(threadCount, ExtractionDictionaryBudget());
    if (ring.ready() && threads.Start() != 0) {
      bool rewrite;
      extracted =
          ExtractSideBySide(shared, directory, count, threads, ring, programPath, finished, rewrite);
      done = !rewrite;
    }
  }
  // One processor, or no thread to be had: one row at a time on this thread.
  if (!done) {
    RowStreamDecoder decoder;
    if (!decoder.Allocate()) {
      SetLastError(ERROR_FILE_CORRUPT);
      return false;
    }
    uint32_t before = finished, after;
    extracted = ExtractOneByOne(own, directory + static_cast<size_t>(before) * PayloadEntrySize,
                                count - before, decoder, programPath, after);
    finished = before + after;
  }
  if (extracted || finished != 0) return extracted;
  // The first row is damaged: a row read whole was refused before any directory was
  // made, so one that was made for its file, and for the rows begun beside it, goes
  // again at once. A row that could not be written leaves it, scheduled, as before.
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_CORRUPT && HasWorkDirectory()) GetWorkDirectory().RemoveIfEmpty();
  SetLastError(error);
  return false;
}

ScopedDeleteFileForTesting::ScopedDeleteFileForTesting(DeleteFileFunction deleteFile)
    : previous_(deleteFileFunction) {
  deleteFileFunction = deleteFile != nullptr ? deleteFile : DeleteFileA;
}

ScopedDeleteFileForTesting::~ScopedDeleteFileForTesting() { deleteFileFunction = previous_; }
