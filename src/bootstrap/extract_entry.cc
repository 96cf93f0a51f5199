#include "bootstrap/extract_entry.h"

#include <stdint.h>
#include <stdlib.h>

#include <new>

#include "bootstrap/extraction_progress.h"
#include "bootstrap/launch_names.h"
#include "bootstrap/work_directory.h"
#include "bootstrap/xz_threads.h"
#include "cleanup/delete_at_restart.h"
#include "format/heap_buffer.h"
#include "format/payload_group_reader.h"
#include "format/payload_groups.h"
#include "format/payload_reader.h"
#include "format/row_stream.h"
#include "fs/compose.h"

namespace {

DeleteFileFunction deleteFileFunction = DeleteFileA;

// The launcher's own file as the threads read it: one read at a time, since each moves
// the file's position. Its length is asked for once (each asking takes a round trip
// through Wine's server): nothing writes the launcher's file while it runs.
class OwnFile {
 public:
  explicit OwnFile(DiskFile& file) : file_(file) {
    InitializeCriticalSection(&lock_);
    known_ = file_.GetSize(size_);
  }
  ~OwnFile() { DeleteCriticalSection(&lock_); }

  OwnFile(const OwnFile&) = delete;
  OwnFile& operator=(const OwnFile&) = delete;

  bool GetSize(uint32_t& size) const {
    size = size_;
    return known_;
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
  uint32_t size_ = 0;
  bool known_ = false;
};

// A file of the work directory while its row is written: the one place where the
// payload's bytes reach the disk. Each piece goes to its own 64-bit position with a seek
// and a write under the file's lock, so the threads write the blocks of one file at once
// (a positioned write of the system's own takes a round trip through Wine's server for
// each piece). The file is made by Open, either when its row is begun or, for a row
// that one thread writes alone, by that thread at its first piece, so that a thread
// rather than the preparing one pays for it. With `threads` set, a piece is refused once
// work on the row is to stop.
class ExtractedFile final : public RowSink {
 public:
  ExtractedFile() { InitializeCriticalSection(&lock_); }
  ~ExtractedFile() {
    Close();
    DeleteCriticalSection(&lock_);
  }

  ExtractedFile(const ExtractedFile&) = delete;
  ExtractedFile& operator=(const ExtractedFile&) = delete;

  // For the file `path` (which must outlive it) of row `row` of `threads`.
  void Name(const char* path, const RowThreads* threads, uint32_t row) {
    path_ = path;
    threads_ = threads;
    row_ = row;
  }

  // Creates the file afresh (or empties it) for writing alone; others may not open it
  // meanwhile. False, with the error of the create, when it cannot be made, and with
  // ERROR_CANCELLED, making nothing, once the user cancelled (extraction_progress.h).
  bool Open() {
    if (ExtractionCancelRequested()) {
      error_ = ERROR_CANCELLED;
      SetLastError(ERROR_CANCELLED);
      return false;
    }
    handle_ = CreateFileA(path_, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                          nullptr);
    if (handle_ != INVALID_HANDLE_VALUE) return true;
    handle_ = nullptr;
    return false;
  }

  // Each piece written is reported (ExtractionWrote); a cancel fails the write with
  // ERROR_CANCELLED, so that the row's file is discarded as a partly written one.
  bool Write(uint64_t position, const unsigned char* bytes, uint32_t size) override {
    if (threads_ != nullptr && threads_->ShouldStop(row_)) return false;
    EnterCriticalSection(&lock_);
    bool written = WriteHere(position, bytes, size);
    LeaveCriticalSection(&lock_);
    if (written && !ExtractionWrote(size)) {
      error_ = ERROR_CANCELLED;
      return false;
    }
    return written;
  }

  bool IsOpen() const { return handle_ != nullptr; }

  void Close() {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = nullptr;
  }

  // The error of the write (or the create) that failed; ERROR_FILE_CORRUPT when none did.
  DWORD error() const { return error_; }

 private:
  // Under the lock.
  bool WriteHere(uint64_t position, const unsigned char* bytes, uint32_t size) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(position);
    DWORD written = 0;
    if ((handle_ == nullptr && !Open()) || !SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN) ||
        !WriteFile(handle_, bytes, size, &written, nullptr)) {
      error_ = GetLastError();
      return false;
    }
    if (written == size) return true;
    // A file on a disk takes fewer bytes than asked only when there is no room for more.
    error_ = ERROR_DISK_FULL;
    return false;
  }

  CRITICAL_SECTION lock_;
  HANDLE handle_ = nullptr;
  const char* path_ = nullptr;
  const RowThreads* threads_ = nullptr;
  uint32_t row_ = 0;
  DWORD error_ = ERROR_FILE_CORRUPT;
};

// The files of a group's members while the group's stream is written: the stream's
// decoded bytes, at 64-bit positions of the stream, go to the members they belong to,
// each at its place in its own file. A member's file is made at its first piece and
// closed after its last, so no more files are open than pieces are being written.
class MemberFiles final : public RowSink {
 public:
  struct Member {
    ExtractedFile file;
    char target[PathBufferSize];
    const char* name = nullptr;  // the row's name field, in the directory
    uint64_t offset = 0;         // in the group's stream
    uint32_t size = 0;
    volatile LONG written = 0;
    volatile LONG touched = 0;  // a piece was written to it, so its file may exist
  };

  MemberFiles() = default;
  ~MemberFiles() {
    for (uint32_t i = 0; i < count_; ++i) At(i).~Member();
  }

  MemberFiles(const MemberFiles&) = delete;
  MemberFiles& operator=(const MemberFiles&) = delete;

  // Room for `count` members. False without memory.
  bool Allocate(uint32_t count) {
    if (!block_.Allocate(sizeof(Member) * static_cast<size_t>(count))) return false;
    for (; count_ < count; ++count_) new (&At(count_)) Member();
    return true;
  }

  uint32_t count() const { return count_; }
  Member& At(uint32_t index) { return reinterpret_cast<Member*>(block_.get())[index]; }

  bool Write(uint64_t position, const unsigned char* bytes, uint32_t size) override {
    // The first member whose bytes end after `position`: the ends only grow.
    uint32_t low = 0, high = count_;
    while (low < high) {
      uint32_t middle = low + (high - low) / 2;
      if (At(middle).offset + At(middle).size <= position) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    for (uint32_t i = low; size != 0 && i < count_; ++i) {
      Member& member = At(i);
      uint64_t left = member.offset + member.size - position;
      uint32_t part = left < size ? static_cast<uint32_t>(left) : size;
      if (part == 0) continue;
      InterlockedExchange(&member.touched, 1);
      if (!member.file.Write(position - member.offset, bytes, part)) {
        InterlockedCompareExchange(&error_, static_cast<LONG>(member.file.error()), 0);
        return false;
      }
      if (static_cast<uint32_t>(InterlockedExchangeAdd(&member.written, static_cast<LONG>(part))) +
              part ==
          member.size) {
        member.file.Close();
      }
      position += part;
      bytes += part;
      size -= part;
    }
    return size == 0;
  }

  // The error of the first member write that failed; ERROR_FILE_CORRUPT when none did.
  DWORD error() const { return error_ != 0 ? static_cast<DWORD>(error_) : ERROR_FILE_CORRUPT; }

 private:
  HeapBuffer block_;
  uint32_t count_ = 0;
  volatile LONG error_ = 0;
};

// One row from its preparation to its end: its stream in the launcher's file, its
// prepared framing, its file in the work directory and that file's path.
// A group's rows (format/payload_groups.h) are one such row: its stream is the group's,
// its decoded length the members' added up, and its sink the members' files.
struct RowInFlight {
  explicit RowInFlight(OwnFile& own, uint32_t streamOffset) : stored(own, streamOffset) {}

  RowSink& sink() { return group.rowCount > 1 ? static_cast<RowSink&>(members) : file; }
  DWORD writeError() const { return group.rowCount > 1 ? members.error() : file.error(); }

  FileStoredBytes<OwnFile> stored;
  PayloadGroup group;  // the rows it stands for: one, or a group's
  PayloadEntry entry;  // the first row's; for a group, its inflatedSize is the group's
  StoredRow row;
  ExtractedFile file;
  MemberFiles members;
  char target[PathBufferSize];
  DWORD beginError = 0;  // why BeginRow failed; 0 when it did not
};

// The rows' groups as the launcher reads them (its features name
// LauncherFeatureSolidGroups): from the codecs of the rows that share a stream's start.
// Null: every row stands alone.
PayloadGroup GroupAt(const unsigned char* directory, uint32_t count, const bool* xz,
                     uint32_t first) {
  if (xz == nullptr) {
    PayloadGroup group;
    group.firstRow = first;
    group.rowCount = 1;
    group.inflatedSize = PayloadRow::At(directory, first).inflatedSize();
    return group;
  }
  return PayloadGroupAt(directory, count, xz, first, PayloadMeaning::Groups);
}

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
  for (uint32_t i = 0; flight.group.rowCount > 1 && i < flight.members.count(); ++i) {
    MemberFiles::Member& member = flight.members.At(i);
    if (!member.file.IsOpen() && member.touched == 0) continue;
    member.file.Close();
    if (!deleteFileFunction(member.target)) DeleteAtRestart(member.target);
  }
  if (!flight.file.IsOpen()) return;
  flight.file.Close();
  if (!deleteFileFunction(flight.target)) DeleteAtRestart(flight.target);
}

// BeginRow for a group: every member's checks, the group's stream prepared against the
// members' lengths added up, and the members' files named (each is made at its first
// piece, an empty one when the group is finished).
bool BeginGroup(OwnFile& own, RowInFlight& flight, const RowThreads* threads, uint32_t index,
                const unsigned char* directory) {
  const PayloadGroup& group = flight.group;
  for (uint32_t i = 0; i < group.rowCount; ++i) {
    if (!IsSafeEntryName(reinterpret_cast<const char*>(
            PayloadRow::At(directory, group.firstRow + i).nameField()))) {
      SetLastError(ERROR_FILE_CORRUPT);
      return false;
    }
  }
  flight.entry.inflatedSize = static_cast<uint32_t>(group.inflatedSize);
  XzFault xzFault;
  if (PreparePayloadEntry(own, flight.entry, flight.stored, flight.row, xzFault) !=
          RowFault::None ||
      flight.row.codec != StoredCodec::Xz) {
    SetLastError(ERROR_FILE_CORRUPT);
    return false;
  }
  const NarrowString& work = GetWorkDirectory().path;
  if (work.empty() || !flight.members.Allocate(group.rowCount)) return false;
  uint64_t offset = 0;
  for (uint32_t i = 0; i < group.rowCount; ++i) {
    MemberFiles::Member& member = flight.members.At(i);
    PayloadRow row = PayloadRow::At(directory, group.firstRow + i);
    member.name = reinterpret_cast<const char*>(row.nameField());
    if (!ComposeText(member.target, sizeof member.target, work.c_str(), member.name)) {
      return false;
    }
    member.file.Name(member.target, threads, index);
    member.offset = offset;
    member.size = row.inflatedSize();
    offset += member.size;
  }
  return true;
}

// FinishRow for a group: each member's file, in row order, made when empty, closed and
// scheduled for deletion at the restart; the last ".exe" among them becomes the program.
// When a file cannot be made, the members from it on are discarded.
bool FinishGroup(RowInFlight& flight, NarrowString& programPath) {
  for (uint32_t i = 0; i < flight.members.count(); ++i) {
    MemberFiles::Member& member = flight.members.At(i);
    bool complete = static_cast<uint32_t>(member.written) == member.size;
    if (!complete || (member.size == 0 && !member.file.Open())) {
      const DWORD error = complete ? GetLastError() : ERROR_FILE_CORRUPT;
      for (uint32_t j = i; j < flight.members.count(); ++j) {
        MemberFiles::Member& rest = flight.members.At(j);
        if (!rest.file.IsOpen() && rest.touched == 0) continue;
        rest.file.Close();
        if (!deleteFileFunction(rest.target)) DeleteAtRestart(rest.target);
      }
      flight.group.rowCount = 1;  // nothing of it left to discard
      SetLastError(error);
      return false;
    }
    member.file.Close();
    DeleteAtRestart(member.target);
    if (IsProgramName(member.name) && !programPath.Assign(member.target)) return false;
  }
  return true;
}

// Checks the row and prepares its stream (PreparePayloadEntry), then names its file and
// creates it, unless one of `threads` will at its first piece. False with the error that
// ExtractPayloadEntry leaves: ERROR_FILE_CORRUPT for a row that cannot be read, else that
// of the create; no file is made then.
bool BeginRow(OwnFile& own, RowInFlight& flight, const RowThreads* threads, uint32_t index,
              const unsigned char* rows) {
  if (flight.group.rowCount > 1) return BeginGroup(own, flight, threads, index, rows);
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
  flight.file.Name(flight.target, threads, index);
  // A row of one piece, or of one block, is written by one thread alone, which makes its
  // file; the blocks of a larger one go to several, so its file is made here.
  bool alone = flight.row.codec == StoredCodec::Zlib || flight.row.stream.blockCount <= 1;
  return (threads != nullptr && alone) || flight.file.Open();
}

// The row's file is complete: it is closed and scheduled for deletion at the restart, and
// an ".exe" becomes the program.
bool FinishRow(RowInFlight& flight, NarrowString& programPath) {
  if (flight.group.rowCount > 1) return FinishGroup(flight, programPath);
  // An empty file got no piece to make it.
  if (!flight.file.IsOpen() && !flight.file.Open()) return false;
  flight.file.Close();
  DeleteAtRestart(flight.target);
  if (IsProgramName(flight.entry.name) && !programPath.Assign(flight.target)) return false;
  return true;
}

// The rows one after another on the calling thread, each streamed with `decoder`; a
// group's rows as one. `finished` counts the rows finished.
bool ExtractOneByOne(DiskFile& file, const unsigned char* directory, uint32_t count, const bool* xz,
                     RowStreamDecoder& decoder, NarrowString& programPath, uint32_t& finished) {
  OwnFile own(file);
  for (finished = 0; finished < count;) {
    PayloadEntry entry = EntryAt(directory, finished);
    RowInFlight flight(own, entry.streamOffset);
    flight.entry = entry;
    flight.group = GroupAt(directory, count, xz, finished);
    if (!BeginRow(own, flight, nullptr, 0, directory)) return false;
    RowFault fault = StreamStoredRow(flight.stored, flight.row, decoder, flight.sink());
    if (fault != RowFault::None) {
      DWORD error = fault == RowFault::Write ? flight.writeError() : ERROR_FILE_CORRUPT;
      DiscardRow(flight);
      SetLastError(error);
      return false;
    }
    if (!FinishRow(flight, programPath)) return false;
    finished += flight.group.rowCount;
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
// `threads` (started), finished in order; a group's rows are one row of the threads'.
// With a faulty row, the rows before it are finished (`finished` of them) and every row
// begun from it on is discarded, in row order. A row that could not be written sets
// `rewrite`: rows after it, written beside it, may have taken the room it lacked, so
// with them gone it is to be written again, and the rest one by one, to fail where rows
// written one by one fail.
bool ExtractSideBySide(OwnFile& own, const unsigned char* directory, uint32_t count, const bool* xz,
                       RowThreads& threads, RowRing& ring, NarrowString& programPath,
                       uint32_t& finished, bool& rewrite) {
  rewrite = false;
  uint32_t begun = 0, done = 0;  // the threads' rows
  uint32_t nextRow = 0;          // the directory's first row not begun
  bool beginning = true;
  for (finished = 0; finished < count; ++done) {
    while (beginning && nextRow < count && begun < done + RowSlotCount) {
      PayloadEntry entry = EntryAt(directory, nextRow);
      RowInFlight& flight = ring.Begin(begun, own, entry.streamOffset);
      flight.entry = entry;
      flight.group = GroupAt(directory, count, xz, nextRow);
      nextRow += flight.group.rowCount;
      if (!BeginRow(own, flight, &threads, begun, directory)) {
        flight.beginError = GetLastError();
        threads.Fail(begun++);
        beginning = false;
        break;
      }
      ThreadRow row;
      row.stored = &flight.stored;
      row.row = &flight.row;
      row.sink = &flight.sink();
      threads.Add(begun++, row);
    }
    if (nextRow == count || !beginning) threads.Close();
    if (!threads.Wait(done)) break;
    RowInFlight& flight = ring.At(done);
    if (!FinishRow(flight, programPath)) {
      DWORD error = GetLastError();
      ring.End(done % RowSlotCount);
      threads.Stop();
      for (uint32_t i = done + 1; i < begun; ++i) DiscardRow(ring.At(i));
      SetLastError(error);
      return false;
    }
    finished += flight.group.rowCount;
    ring.End(done % RowSlotCount);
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
                : fault == RowFault::Write ? first.writeError()
                                           : ERROR_FILE_CORRUPT;
  for (uint32_t i = done; i < begun; ++i) DiscardRow(ring.At(i));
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
  return ExtractOneByOne(own, row, 1, nullptr, decoder, programPath, finished);
}

bool ExtractPayloadEntries(DiskFile& own, const unsigned char* directory, uint32_t count,
                           NarrowString& programPath) {
  if (count == 0) return true;
  // The groups, and the first row that breaks a grouping rule: the rows before it are
  // extracted, and it fails as a damaged row.
  HeapBuffer codecs;
  PayloadGroupCheck check;
  {
    OwnFile reader(own);
    if (ReadGroupedRowCodecs(reader, directory, count, codecs)) {
      check = CheckPayloadGroups(directory, count, reinterpret_cast<const bool*>(codecs.get()),
                                 PayloadMeaning::Groups);
    }
  }
  uint32_t sound = !check.checked ? 0 : check.fault != PayloadGroupFault::None ? check.row : count;
  const bool* xz = reinterpret_cast<const bool*>(codecs.get());
  uint32_t finished = 0;
  bool extracted = false, done = false;
  uint32_t threadCount = ExtractionThreadCount();
  if (threadCount > 1 && sound != 0) {
    OwnFile shared(own);
    // The ring outlives the threads, which read and write through its rows.
    RowRing ring;
    RowThreads threads(threadCount, ExtractionDictionaryBudget());
    if (ring.ready() && threads.Start() != 0) {
      bool rewrite;
      extracted = ExtractSideBySide(shared, directory, sound, xz, threads, ring, programPath,
                                    finished, rewrite);
      done = !rewrite;
    }
  }
  // One processor, or no thread to be had: one row at a time on this thread.
  if (!done && sound != 0) {
    RowStreamDecoder decoder;
    if (!decoder.Allocate()) {
      SetLastError(ERROR_FILE_CORRUPT);
      return false;
    }
    uint32_t before = finished, after;
    extracted = ExtractOneByOne(own, directory + static_cast<size_t>(before) * PayloadEntrySize,
                                sound - before, xz != nullptr ? xz + before : nullptr, decoder,
                                programPath, after);
    finished = before + after;
  }
  if (extracted && sound < count) {
    extracted = false;
    SetLastError(ERROR_FILE_CORRUPT);
  }
  if (sound == 0) SetLastError(ERROR_FILE_CORRUPT);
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

// Nested replacements must end in reverse order to restore the right function.
ScopedDeleteFileForTesting::~ScopedDeleteFileForTesting() { deleteFileFunction = previous_; }
