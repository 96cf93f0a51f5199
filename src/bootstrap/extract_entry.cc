#include "bootstrap/extract_entry.h"

#include <new>

#include "format/heap_buffer.h"
#include "bootstrap/launch_names.h"
#include "format/payload_reader.h"
#include "bootstrap/work_directory.h"
#include "bootstrap/xz_threads.h"
#include "cleanup/delete_at_restart.h"
#include "fs/compose.h"

namespace {

DeleteFileFunction deleteFileFunction = DeleteFileA;

// Writes the `entry.inflatedSize` bytes at `contents` as the row's file of the work
// directory: ExtractPayloadEntry's second half.
bool WriteExtractedEntry(const PayloadEntry& entry, const unsigned char* contents,
                         NarrowString& programPath) {
  const NarrowString& directory = GetWorkDirectory().path;
  if (directory.empty()) return false;
  char target[PathBufferSize];
  if (!ComposeText(target, sizeof target, directory.c_str(), entry.name)) return false;

  DiskFile file;
  if (!file.Create(target)) return false;
  if (!file.WriteAt(0, entry.inflatedSize, contents)) {
    file.Close();
    if (!deleteFileFunction(target)) DeleteAtRestart(target);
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

// The rows [first, end) of one batch: as many rows from `first` on as fit together in
// `budget` bytes (always `first` itself), up to the first row the reader refuses
// before reading (IsReadablePayloadEntry), which is left for a batch of its own.
uint32_t BatchEnd(const unsigned char* directory, uint32_t count, uint32_t first, uint64_t budget,
                  uint64_t& total) {
  total = 0;
  uint32_t end = first;
  for (; end < count; ++end) {
    PayloadEntry entry = EntryAt(directory, end);
    if (!IsReadablePayloadEntry(entry)) break;
    if (end > first && total + RowBytes(entry) > budget) break;
    total += RowBytes(entry);
  }
  return end;
}

}  // namespace

bool ExtractPayloadEntry(DiskFile& own, const PayloadEntry& entry, NarrowString& programPath) {
  HeapBuffer contents;
  if (!InflatePayloadEntry(own, entry, contents, DecodeXzBlocksSideBySide)) return false;
  return WriteExtractedEntry(entry, contents.get(), programPath);
}

bool ExtractPayloadEntries(DiskFile& own, const unsigned char* directory, uint32_t count,
                           NarrowString& programPath) {
  // The budget: the most that one row's stored and inflated bytes take together, which
  // a launcher holding one row at a time needs anyway.
  uint64_t budget = 0;
  for (uint32_t i = 0; i < count; ++i) {
    PayloadEntry entry = EntryAt(directory, i);
    if (!IsReadablePayloadEntry(entry)) break;
    if (RowBytes(entry) > budget) budget = RowBytes(entry);
  }
  HeapBuffer rowsBlock;
  if (count != 0 && !rowsBlock.Allocate(sizeof(DecodeRow) * count)) return false;
  DecodeRow* rows = reinterpret_cast<DecodeRow*>(rowsBlock.get());

  for (uint32_t first = 0; first < count;) {
    uint64_t total;
    uint32_t end = BatchEnd(directory, count, first, budget, total);
    if (end == first) return false;  // a row the reader refuses before reading
    HeapBuffer block;
    if (total > SIZE_MAX || !block.Allocate(static_cast<size_t>(total))) return false;
    // Each row's stored bytes, then room for its contents, one row after another. A
    // row that cannot be read ends the batch in front of it, and the launch after the
    // rows before it are written.
    unsigned char* at = block.get();
    uint32_t loaded = 0;
    for (uint32_t i = first; i < end; ++i, ++loaded) {
      PayloadEntry entry = EntryAt(directory, i);
      if (!ReadPayloadStream(own, entry, at)) break;
      DecodeRow* row = new (&rows[loaded]) DecodeRow();
      row->stored = at;
      row->storedSize = entry.storedSize;
      row->contents = at + entry.storedSize;
      row->inflatedSize = entry.inflatedSize;
      at += RowBytes(entry);
    }
    DecodeRowsSideBySide(rows, loaded);
    for (uint32_t i = 0; i < loaded; ++i) {
      if (!rows[i].decoded) return false;
      if (!WriteExtractedEntry(EntryAt(directory, first + i), rows[i].contents, programPath)) {
        return false;
      }
    }
    if (first + loaded != end) return false;
    first = end;
  }
  return true;
}

ScopedDeleteFileForTesting::ScopedDeleteFileForTesting(DeleteFileFunction deleteFile)
    : previous_(deleteFileFunction) {
  deleteFileFunction = deleteFile != nullptr ? deleteFile : DeleteFileA;
}

ScopedDeleteFileForTesting::~ScopedDeleteFileForTesting() { deleteFileFunction = previous_; }
