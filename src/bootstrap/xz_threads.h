// The launcher's decoding of an .xz row: its blocks side by side, each into its place in
// the file's buffer, on as many threads as the process may run on processors, at most
// XzThreadLimit. Threads come from KERNEL32 alone. A row of one block, or a process on
// one processor, is decoded on the calling thread.
#ifndef STAGELIFT_BOOTSTRAP_XZ_THREADS_H_
#define STAGELIFT_BOOTSTRAP_XZ_THREADS_H_

#include <stdint.h>

#include "format/xz_decoder.h"

constexpr uint32_t XzThreadLimit = 8;

// An XzBlocksDecoder (xz_decoder.h). The threads take the stream's blocks in turn from
// one shared walk; the first fault any of them finds stops the others from taking
// another block, and is the result once every thread has ended. The calling thread is
// one of them; when fewer threads can be created than wanted, fewer decode. Each thread
// holds one block's dictionary at a time, no larger than that block.
XzFault DecodeXzBlocksSideBySide(const XzStream& stream, unsigned char* contents);

// How many threads DecodeXzBlocksSideBySide uses for `blockCount` blocks: the
// processors the process may run on, at most XzThreadLimit and at most `blockCount`,
// at least 1.
uint32_t XzDecodeThreadCount(uint32_t blockCount);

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
