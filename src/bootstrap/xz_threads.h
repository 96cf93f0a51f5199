// The launcher's decoding threads: the rows of a batch (payload_batch.h) decoded side by
// side, each .xz row's blocks into their places in its file's buffer and each zlib row
// whole, on as many threads as the process may run on processors, at most
// XzThreadLimit. Threads come from KERNEL32 alone. Work that is one block, or a process
// on one processor, is done on the calling thread.
#ifndef STAGELIFT_BOOTSTRAP_XZ_THREADS_H_
#define STAGELIFT_BOOTSTRAP_XZ_THREADS_H_

#include <stdint.h>

#include "format/xz_decoder.h"

constexpr uint32_t XzThreadLimit = 8;

// One row to decode: its stored stream, read in full, and room for exactly its contents.
struct DecodeRow {
  const unsigned char* stored;
  uint32_t storedSize;
  unsigned char* contents;
  uint32_t inflatedSize;
  // Set by DecodeRowsSideBySide: whether the row decoded and checked in full, and
  // otherwise its fault (Data for a zlib row; None for a row left alone because an
  // earlier one failed).
  bool decoded = false;
  XzFault fault = XzFault::None;
  XzStream stream;  // the .xz row's framing, for the threads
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
