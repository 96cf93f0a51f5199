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
#include "format/payload_reader.h"
#include "fs/compose.h"

namespace {

DeleteFileFunction deleteFileFunction = DeleteFileA;

// Writes the `size` bytes at `contents` into `file` from its start: in one call, or in
// pieces of ExtractionWritePiece while a progress is attached, each one reported
// (ExtractionWrote). False when a write fails, or with ERROR_CANCELLED when a cancel was
// asked.
bool WriteContents(DiskFile& file, uint32_t size, const unsigned char* contents) {
  const uint32_t piece = ExtractionProgressAttached() ? ExtractionWritePiece : size;
  uint32_t offset = 0;
  do {
    const uint32_t count = size - offset < piece ? size - offset : piece;
    if (!file.WriteAt(offset, count, contents + offset)) return false;
    offset += count;
    if (!ExtractionWrote(count)) {
      SetLastError(ERROR_CANCELLED);
      return false;
    }
  } while (offset < size);
  return true;
}

// Writes the `entry.inflatedSize` bytes at `contents` as the row's file of the work
// directory: ExtractPayloadEntry's second half. After a cancel, creates nothing and
// fails with ERROR_CANCELLED.
bool WriteExtractedEntry(const PayloadEntry& entry, const unsigned char* contents,
                         NarrowString& programPath) {
  if (ExtractionCancelRequested()) {
    SetLastError(ERROR_CANCELLED);
    return false;
  }
  const NarrowString& directory = GetWorkDirectory().path;
  if (directory.empty()) return false;
  char target[PathBufferSize];
  if (!ComposeText(target, sizeof target, directory.c_str(), entry.name)) return false;

  DiskFile file;
  if (!file.Create(target)) return false;
  if (!WriteContents(file, entry.inflatedSize, contents)) {
    const DWORD error = GetLastError();
    file.Close();
    if (!deleteFileFunction(target)) DeleteAtRestart(target);
    SetLastError(error);
    return false;
  }
  DeleteAtRestart(target);
  if (IsProgramName(entry.name) && !programPath.Assign(target)) return false;
  return true;
}

uint64_t RowBytes(const PayloadEntry& entry) {
  return static_cast<uint64_t>(entry.storedSize) + entry.inflatedSize;
}

PayloadEntry EntryAt(const unsigned char* directory, uint32_t index) {
  PayloadEntry entry;
  PayloadRow::At(directory, index).Decode(entry);
  return entry;
}

// The blocks of the rows in flight, one per row (its stored bytes, then room for its
// contents), freed when written or when the extraction ends.
class RowBlocks {
 public:
  explicit RowBlocks(uint32_t count) : count_(count) {
    if (pointers_.Allocate(sizeof(unsigned char*) * count)) {
      blocks_ = reinterpret_cast<unsigned char**>(pointers_.get());
      for (uint32_t i = 0; i < count; ++i) blocks_[i] = nullptr;
    }
  }
  ~RowBlocks() {
    for (uint32_t i = 0; blocks_ != nullptr && i < count_; ++i) free(blocks_[i]);
  }

  RowBlocks(const RowBlocks&) = delete;
  RowBlocks& operator=(const RowBlocks&) = delete;

  bool ready() const { return blocks_ != nullptr; }
  unsigned char* Allocate(uint32_t index, uint64_t size) {
    if (size > SIZE_MAX) return nullptr;
    blocks_[index] = static_cast<unsigned char*>(malloc(size != 0 ? static_cast<size_t>(size) : 1));
    return blocks_[index];
  }
  void Free(uint32_t index) {
    free(blocks_[index]);
    blocks_[index] = nullptr;
  }

 private:
  uint32_t count_;
  HeapBuffer pointers_;
  unsigned char** blocks_ = nullptr;
};

// Whether a row before the first one the reader refuses holds an .xz stream, told by its
// first bytes. False also when they cannot be read.
bool HoldsXzRow(DiskFile& own, const unsigned char* directory, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    PayloadEntry entry = EntryAt(directory, i);
    if (!IsReadablePayloadEntry(entry)) return false;
    unsigned char first[XzMagicSize];
    if (entry.storedSize < XzMagicSize) continue;
    if (!own.ReadAt(entry.streamOffset, XzMagicSize, first)) return false;
    if (StoredStreamCodec(first, XzMagicSize) == StoredCodec::Xz) return true;
  }
  return false;
}

// Every row in turn, each decoded and written before the next is read.
bool ExtractOneByOne(DiskFile& own, const unsigned char* directory, uint32_t count,
                     NarrowString& programPath) {
  for (uint32_t i = 0; i < count; ++i) {
    if (!ExtractPayloadEntry(own, EntryAt(directory, i), programPath)) return false;
  }
  return true;
}

}  // namespace

bool ExtractPayloadEntry(DiskFile& own, const PayloadEntry& entry, NarrowString& programPath) {
  HeapBuffer contents;
  if (!InflatePayloadEntry(own, entry, contents, DecodeXzBlocksSideBySide)) {
    SetLastError(ERROR_FILE_CORRUPT);
    return false;
  }
  return WriteExtractedEntry(entry, contents.get(), programPath);
}

bool ExtractPayloadEntries(DiskFile& own, const unsigned char* directory, uint32_t count,
                           NarrowString& programPath) {
  // One processor, one row, or a payload of zlib rows alone: one row at a time, as
  // before the xz codec.
  if (XzProcessorCount() == 1 || count <= 1 || !HoldsXzRow(own, directory, count)) {
    return ExtractOneByOne(own, directory, count, programPath);
  }
  // The budget: the most that one row's stored and inflated bytes take together, which
  // a launcher holding one row at a time needs anyway.
  uint64_t budget = 0;
  for (uint32_t i = 0; i < count; ++i) {
    PayloadEntry entry = EntryAt(directory, i);
    if (!IsReadablePayloadEntry(entry)) break;
    if (RowBytes(entry) > budget) budget = RowBytes(entry);
  }
  // Without memory for the threads' own state, or without a thread, one row at a time.
  HeapBuffer rowsBlock;
  if (!rowsBlock.Allocate(sizeof(DecodeRow) * count)) {
    return ExtractOneByOne(own, directory, count, programPath);
  }
  DecodeRow* rows = reinterpret_cast<DecodeRow*>(rowsBlock.get());
  // The blocks outlive the decoder, whose threads may still write into them.
  RowBlocks blocks(count);
  RowDecoder decoder(rows, count);
  if (!blocks.ready() || !decoder.ready() || decoder.Start(XzProcessorCount()) == 0) {
    return ExtractOneByOne(own, directory, count, programPath);
  }

  // Rows are read ahead while those before them decode, as long as the rows in flight
  // fit in the budget together; they are written in order. The first row that cannot
  // be read, decoded or written ends the extraction there, with the error that
  // ExtractPayloadEntry would leave.
  uint32_t loaded = 0;
  bool loading = true;
  uint64_t inFlight = 0;
  for (uint32_t written = 0; written < count; ++written) {
    while (loading && loaded < count) {
      PayloadEntry entry = EntryAt(directory, loaded);
      if (loaded > written && inFlight + RowBytes(entry) > budget) break;
      unsigned char* block =
          IsReadablePayloadEntry(entry) ? blocks.Allocate(loaded, RowBytes(entry)) : nullptr;
      if (block == nullptr || !ReadPayloadStream(own, entry, block)) {
        loading = false;
        break;
      }
      DecodeRow* row = new (&rows[loaded]) DecodeRow();
      row->stored = block;
      row->storedSize = entry.storedSize;
      row->contents = block + entry.storedSize;
      row->inflatedSize = entry.inflatedSize;
      decoder.Add(loaded++);
      inFlight += RowBytes(entry);
    }
    if (loaded == count || !loading) decoder.Close();
    if (written == loaded || !decoder.Wait(written)) {
      SetLastError(ERROR_FILE_CORRUPT);
      return false;
    }
    PayloadEntry entry = EntryAt(directory, written);
    if (!WriteExtractedEntry(entry, rows[written].contents, programPath)) return false;
    blocks.Free(written);
    inFlight -= RowBytes(entry);
  }
  return true;
}

ScopedDeleteFileForTesting::ScopedDeleteFileForTesting(DeleteFileFunction deleteFile)
    : previous_(deleteFileFunction) {
  deleteFileFunction = deleteFile != nullptr ? deleteFile : DeleteFileA;
}

ScopedDeleteFileForTesting::~ScopedDeleteFileForTesting() { deleteFileFunction = previous_; }
