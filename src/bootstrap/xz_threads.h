// The launcher's decoding threads: rows decoded side by side, each .xz row's blocks into
// their places in its file's buffer and each zlib row whole, on as many threads as the
// process may run on processors, at most XzThreadLimit. Threads come from KERNEL32
// alone. ExtractPayloadEntries (extract_entry.h) feeds them the rows it reads ahead;
// DecodeRowsSideBySide decodes rows already read, and does work of one piece, or on one
// processor, on the calling thread.
#ifndef STAGELIFT_BOOTSTRAP_XZ_THREADS_H_
#define STAGELIFT_BOOTSTRAP_XZ_THREADS_H_

#include <stdint.h>
#include <windows.h>

#include "format/heap_buffer.h"
#include "format/xz_decoder.h"

constexpr uint32_t XzThreadLimit = 8;

// One row to decode: its stored stream, read in full, and room for exactly its contents.
struct DecodeRow {
  const unsigned char* stored;
  uint32_t storedSize;
  unsigned char* contents;
  uint32_t inflatedSize;
  // Set by RowDecoder (and DecodeRowsSideBySide): whether the row decoded and checked in
  // full, and otherwise its fault (Data for a zlib row; None for a row left alone because
  // an earlier one failed).
  bool decoded = false;
  XzFault fault = XzFault::None;
  XzStream stream;  // the .xz row's framing, for the threads
};

// Decodes rows as they are added, in the order they are added, on worker threads, while
// the caller goes on loading rows and writing the decoded ones: an .xz row block by block,
// a zlib row (InflateStoredStream) whole. The first faulty row stops the work on itself
// and on every later row; the rows before it are still decoded in full. Each thread
// holds one block's dictionary at a time, no larger than that block. Destroying the
// decoder stops its threads after the piece each holds and waits for them, so the rows'
// memory must outlive it.
class RowDecoder {
 public:
  // For the `count` rows at `rows`, which the caller fills in one by one before Add.
  RowDecoder(DecodeRow* rows, uint32_t count);
  ~RowDecoder();

  RowDecoder(const RowDecoder&) = delete;
  RowDecoder& operator=(const RowDecoder&) = delete;

  // False when there was no memory for the decoder's own state: nothing else may be
  // called then.
  bool ready() const { return shared_ != nullptr; }

  // Starts up to `threads` worker threads (at most XzThreadLimit) and returns how many
  // it could.
  uint32_t Start(uint32_t threads);

  // Row `index`, the next one in order, is filled in: its framing is checked (on the
  // caller's thread) and its work handed to the threads.
  void Add(uint32_t index);

  // No more rows will be added: the threads end once nothing is left to do.
  void Close();

  // The calling thread decodes too, until nothing is left (after Close).
  void WorkHere();

  // Waits until row `index` is decoded (true) or it or a row before it was found faulty
  // (false); sets the row's `decoded`.
  bool Wait(uint32_t index);

  class Shared;

 private:
  DecodeRow* rows_;
  uint32_t count_;
  HeapBuffer remaining_;
  HeapBuffer sharedBlock_;
  Shared* shared_ = nullptr;
  HANDLE threads_[XzThreadLimit] = {};
  uint32_t started_ = 0;
};

// Decodes the `count` rows: an .xz row's framing is checked first (CheckXzStream), then
// the threads take the work in row order, an .xz row block by block and a zlib row
// (InflateStoredStream) whole. The first row found faulty stops the work on itself and
// on every later row, while the rows before it are still decoded in full: afterwards
// the rows before the first faulty one are decoded, and none from it on. Each thread
// holds one block's dictionary at a time, no larger than that block. The calling thread
// is one of the threads; when fewer threads can be created than wanted, fewer decode.
void DecodeRowsSideBySide(DecodeRow* rows, uint32_t count);

// An XzBlocksDecoder (xz_decoder.h) for one row: its blocks side by side.
XzFault DecodeXzBlocksSideBySide(const XzStream& stream, unsigned char* contents);

// The processors the process may run on (or the count a test set).
uint32_t XzProcessorCount();

// How many threads decode `jobs` pieces of work (blocks and zlib rows): the processors
// the process may run on, at most XzThreadLimit and at most `jobs`, at least 1.
uint32_t XzDecodeThreadCount(uint64_t jobs);

// Tests stand in for the processor count, to run the threads on any machine. 0 is the
// system's own.
class ScopedProcessorCountForTesting {
 public:
  explicit ScopedProcessorCountForTesting(uint32_t processors);
  ~ScopedProcessorCountForTesting();

  ScopedProcessorCountForTesting(const ScopedProcessorCountForTesting&) = delete;
  ScopedProcessorCountForTesting& operator=(const ScopedProcessorCountForTesting&) = delete;

 private:
  uint32_t previous_;
};

#endif  // STAGELIFT_BOOTSTRAP_XZ_THREADS_H_
