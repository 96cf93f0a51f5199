#include "bootstrap/xz_threads.h"

#include <windows.h>

#include "format/payload_format.h"
#include "fs/scoped_handle.h"

namespace {

uint32_t processorCountForTesting = 0;

// The processors in the process's affinity mask (a launcher started pinned to some runs
// no more threads than it has), or the system's count when the mask cannot be read.
uint32_t ProcessorCount() {
  if (processorCountForTesting != 0) return processorCountForTesting;
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    uint32_t count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

// One piece of work: a block of an .xz row, or a zlib row whole.
struct Job {
  uint32_t row;
  bool whole;
  XzBlock block;
};

// What the threads share: the rows, the position of the next piece of work (taken in row
// order under the lock) and the first faulty row.
class SharedDecode {
 public:
  SharedDecode(DecodeRow* rows, uint32_t count) : rows_(rows), count_(count), failedRow_(count) {
    InitializeCriticalSection(&lock_);
  }
  ~SharedDecode() { DeleteCriticalSection(&lock_); }

  SharedDecode(const SharedDecode&) = delete;
  SharedDecode& operator=(const SharedDecode&) = delete;

  // Checks the framing of every .xz row, before any thread starts. Returns the pieces of
  // work up to the first faulty row.
  uint64_t Prepare() {
    uint64_t jobs = 0;
    for (uint32_t i = 0; i < count_; ++i) {
      DecodeRow& row = rows_[i];
      row.decoded = false;
      row.fault = XzFault::None;
      if (StoredStreamCodec(row.stored, row.storedSize) == StoredCodec::Zlib) {
        ++jobs;
        continue;
      }
      row.fault = CheckXzStream(row.stored, row.storedSize, row.inflatedSize, row.stream);
      if (row.fault != XzFault::None) {
        failedRow_ = i;
        break;
      }
      jobs += row.stream.blockCount;
    }
    return jobs;
  }

  // Decodes pieces until none is left before the first faulty row.
  void Work() {
    Job job;
    while (Take(job)) {
      DecodeRow& row = rows_[job.row];
      XzFault fault = XzFault::None;
      if (job.whole) {
        if (!InflateStoredStream(row.stored, row.storedSize, row.contents, row.inflatedSize)) {
          fault = XzFault::Data;
        }
      } else {
        fault = DecodeXzBlock(row.stream, job.block, row.contents);
      }
      if (fault != XzFault::None) Fail(job.row, fault);
    }
  }

  // After every thread has ended: the rows before the first faulty one are decoded.
  void Finish() {
    for (uint32_t i = 0; i < count_ && i < failedRow_; ++i) rows_[i].decoded = true;
  }

 private:
  bool Take(Job& job) {
    EnterCriticalSection(&lock_);
    bool taken = false;
    while (!taken && next_ < failedRow_) {
      DecodeRow& row = rows_[next_];
      if (StoredStreamCodec(row.stored, row.storedSize) == StoredCodec::Zlib) {
        job.row = next_++;
        job.whole = true;
        taken = true;
        break;
      }
      if (!walking_) {
        walk_ = XzBlockWalk(row.stream);
        walking_ = true;
      }
      XzFault fault;
      if (walk_.Next(job.block, fault)) {
        job.row = next_;
        job.whole = false;
        taken = true;
      } else {
        // CheckXzStream walked the same blocks: the walk only ends here.
        walking_ = false;
        ++next_;
      }
    }
    LeaveCriticalSection(&lock_);
    return taken;
  }

  void Fail(uint32_t row, XzFault fault) {
    EnterCriticalSection(&lock_);
    if (row < failedRow_) {
      failedRow_ = row;
      rows_[row].fault = fault;
    }
    LeaveCriticalSection(&lock_);
  }

  DecodeRow* rows_;
  uint32_t count_;
  CRITICAL_SECTION lock_;
  uint32_t next_ = 0;
  bool walking_ = false;
  XzBlockWalk walk_;
  uint32_t failedRow_;
};

DWORD WINAPI DecodeThread(void* shared) {
  static_cast<SharedDecode*>(shared)->Work();
  return 0;
}

// liblzma's decoder needs little stack: a reservation this size keeps eight threads'
// stacks out of the way of the file's buffers in a 32-bit address space.
constexpr SIZE_T ThreadStackSize = 256 * 1024;

}  // namespace

uint32_t XzDecodeThreadCount(uint64_t jobs) {
  uint32_t threads = ProcessorCount();
  if (threads > XzThreadLimit) threads = XzThreadLimit;
  if (threads > jobs) threads = static_cast<uint32_t>(jobs);
  return threads != 0 ? threads : 1;
}

void DecodeRowsSideBySide(DecodeRow* rows, uint32_t count) {
  SharedDecode shared(rows, count);
  uint32_t threads = XzDecodeThreadCount(shared.Prepare());
  ScopedKernelHandle others[XzThreadLimit - 1];
  uint32_t started = 0;
  for (; started + 1 < threads; ++started) {
    *others[started].Receive() = CreateThread(nullptr, ThreadStackSize, DecodeThread, &shared,
                                              STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!others[started].IsValid()) break;
  }
  shared.Work();
  for (uint32_t i = 0; i < started; ++i) WaitForSingleObject(others[i].get(), INFINITE);
  shared.Finish();
}

XzFault DecodeXzBlocksSideBySide(const XzStream& stream, unsigned char* contents) {
  DecodeRow row;
  row.stored = stream.stored;
  row.storedSize = stream.storedSize;
  row.contents = contents;
  row.inflatedSize = stream.inflatedSize;
  DecodeRowsSideBySide(&row, 1);
  return row.decoded ? XzFault::None : row.fault;
}

ScopedProcessorCountForTesting::ScopedProcessorCountForTesting(uint32_t processors)
    : previous_(processorCountForTesting) {
  processorCountForTesting = processors;
}

ScopedProcessorCountForTesting::~ScopedProcessorCountForTesting() {
  processorCountForTesting = previous_;
}
