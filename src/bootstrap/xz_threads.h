// The launcher's extraction threads: rows streamed side by side (row_stream.h), each
// .xz row block by block, each zlib row whole, on as many threads as the process may run
// on processors, at most ExtractionThreadLimit. Threads come from KERNEL32 alone.
// ExtractPayloadEntries (extract_entry.h) prepares the rows in order on its own thread,
// hands them to the threads and writes nothing itself.
//
// Memory, for T threads: T x (2 x RowPieceSize + about 75 KiB of zlib and LZMA2 state +
// a stack of at most ThreadStackSize) + the dictionaries the threads hold at once. Each
// thread holds at most one, that of the last block it decoded (as large as its header
// claims, never larger than the block), and all they hold together stays within the
// dictionary budget, except that one block always runs, even alone, whatever its
// dictionary. Nothing depends on a file's size.
#ifndef STAGELIFT_BOOTSTRAP_XZ_THREADS_H_
#define STAGELIFT_BOOTSTRAP_XZ_THREADS_H_

#include <stdint.h>
#include <windows.h>

#include "format/row_stream.h"

constexpr uint32_t ExtractionThreadLimit = 16;
// The rows in flight at once: prepared and handed over, not yet done.
constexpr uint32_t RowSlotCount = 2 * ExtractionThreadLimit + 2;
// The most the dictionaries of the threads take together (ExtractionDictionaryBudget).
constexpr uint64_t DictionaryBudgetLimit = 256ull << 20;

// One row handed to the threads: its prepared stream (StoredRow, whose .xz framing reads
// through `stored`), read through `stored`, written to `sink`. All three must stay valid
// until the row is done or the threads are stopped. `stored` and `sink` are called from
// any thread: `stored` must take concurrent reads, `sink` concurrent writes of different
// positions.
struct ThreadRow {
  StoredBytes* stored = nullptr;
  const StoredRow* row = nullptr;
  RowSink* sink = nullptr;
};

// Streams the rows added, in the order they are added, on worker threads. The first
// faulty row (the lowest, whichever fault is found first in time) stops the work on
// itself and every later row, at the next piece each thread writes; the rows before it
// are still done in full. Destroying it stops the threads after the piece each is on and
// waits for them, so the rows' readers and sinks must outlive it.
class RowThreads {
 public:
  // For `threads` workers (at most ExtractionThreadLimit) and dictionaries of at most
  // `dictionaryBudget` bytes held at once.
  RowThreads(uint32_t threads, uint64_t dictionaryBudget);
  ~RowThreads();

  RowThreads(const RowThreads&) = delete;
  RowThreads& operator=(const RowThreads&) = delete;

  // Starts the workers, each with its decoder (RowStreamDecoder). Returns how many
  // started; with none, nothing else may be called but the destructor.
  uint32_t Start();

  // Row `index`, the next one in order, joins the work. At most RowSlotCount rows may be
  // in flight: row `index` is added only once row index - RowSlotCount is done
  // (Wait returned true for it).
  void Add(uint32_t index, const ThreadRow& row);

  // Row `index` is faulty by a fault found outside the threads (it could not be
  // prepared, its file not made): the same as a fault found by a thread. It is not
  // added.
  void Fail(uint32_t index);

  // No more rows will be added.
  void Close();

  // Waits until row `index` (added, or the next not yet added) is done (true) or it or a
  // row before it is found faulty (false).
  bool Wait(uint32_t index);

  // Whether work on row `index` is to stop: a row up to it was found faulty, or the
  // threads are stopping. A sink asks this before each piece it writes.
  bool ShouldStop(uint32_t index) const;

  // The lowest faulty row, or UINT32_MAX when none; and the fault found in it (a fault
  // from Fail reads as Damaged).
  uint32_t failedRow() const;
  RowFault fault() const;

  // Stops every worker after its piece and waits until all have ended: afterwards no
  // thread touches a row's reader or sink.
  void Stop();

  class Shared;

 private:
  uint32_t threads_;
  HANDLE handles_[ExtractionThreadLimit] = {};
  uint32_t started_ = 0;
  Shared* shared_ = nullptr;
};

// The processors the process may run on (or the count a test set).
uint32_t XzProcessorCount();

// How many threads extract: the processors the process may run on, at most
// ExtractionThreadLimit, at least 1. One means the one-thread path, with no thread.
uint32_t ExtractionThreadCount();

// What the threads' dictionaries may take together: the smallest of
// DictionaryBudgetLimit, a quarter of the physical memory now available and a quarter of
// the address space the process has left.
uint64_t ExtractionDictionaryBudget();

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
