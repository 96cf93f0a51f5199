#include "bootstrap/xz_threads.h"

#include <windows.h>

#include <new>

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

DWORD WINAPI DecodeThread(void* decoder);

}  // namespace

// What the threads share, all under the lock: the rows added so far, the position of
// the next piece of work (taken in row order), each row's pieces not yet done, and the
// first faulty row.
class RowDecoder::Shared {
 public:
  Shared(DecodeRow* rows, uint32_t count, uint32_t* remaining)
      : rows_(rows), count_(count), remaining_(remaining), failedRow_(count) {
    InitializeCriticalSection(&lock_);
    InitializeConditionVariable(&workAdded_);
    InitializeConditionVariable(&rowDone_);
  }
  ~Shared() { DeleteCriticalSection(&lock_); }

  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  // Row `index`, filled in, joins the work; an .xz row's framing is checked here, on the
  // caller's thread.
  void Add(uint32_t index) {
    DecodeRow& row = rows_[index];
    row.decoded = false;
    row.fault = XzFault::None;
    uint32_t pieces = 1;
    if (StoredStreamCodec(row.stored, row.storedSize) == StoredCodec::Xz) {
      row.fault = CheckXzStream(row.stored, row.storedSize, row.inflatedSize, row.stream);
      pieces = row.stream.blockCount;
    }
    EnterCriticalSection(&lock_);
    remaining_[index] = pieces;
    if (row.fault != XzFault::None && index < failedRow_) failedRow_ = index;
    added_ = index + 1;
    WakeAllConditionVariable(&workAdded_);
    WakeAllConditionVariable(&rowDone_);
    LeaveCriticalSection(&lock_);
  }

  // No row is added any more, or the work is to stop (`stop`): the threads end once
  // nothing is left for them, or at once after the piece they hold.
  void Close(bool stop) {
    EnterCriticalSection(&lock_);
    closed_ = true;
    stop_ = stop_ || stop;
    WakeAllConditionVariable(&workAdded_);
    LeaveCriticalSection(&lock_);
  }

  // Decodes pieces until none is left before the first faulty row and no more rows come.
  void Work() {
    EnterCriticalSection(&lock_);
    for (;;) {
      Job job;
      if (stop_) break;
      if (Take(job)) {
        LeaveCriticalSection(&lock_);
        XzFault fault = Decode(job);
        EnterCriticalSection(&lock_);
        Done(job.row, fault);
        continue;
      }
      if (closed_) break;
      SleepConditionVariableCS(&workAdded_, &lock_, INFINITE);
    }
    LeaveCriticalSection(&lock_);
  }

  // Waits until row `index` is decoded or a row up to it was found faulty.
  bool Wait(uint32_t index) {
    EnterCriticalSection(&lock_);
    while (failedRow_ > index && (index >= added_ || remaining_[index] != 0)) {
      SleepConditionVariableCS(&rowDone_, &lock_, INFINITE);
    }
    bool decoded = failedRow_ > index;
    LeaveCriticalSection(&lock_);
    rows_[index].decoded = decoded;
    return decoded;
  }

 private:
  XzFault Decode(const Job& job) {
    DecodeRow& row = rows_[job.row];
    if (!job.whole) return DecodeXzBlock(row.stream, job.block, row.contents);
    return InflateStoredStream(row.stored, row.storedSize, row.contents, row.inflatedSize)
               ? XzFault::None
               : XzFault::Data;
  }

  // Under the lock: the next piece before the first faulty row, if any has been added.
  bool Take(Job& job) {
    while (next_ < added_ && next_ < failedRow_) {
      DecodeRow& row = rows_[next_];
      if (StoredStreamCodec(row.stored, row.storedSize) == StoredCodec::Zlib) {
        job.row = next_++;
        job.whole = true;
        return true;
      }
      if (!walking_) {
        walk_ = XzBlockWalk(row.stream);
        walking_ = true;
      }
      XzFault fault;
      if (walk_.Next(job.block, fault)) {
        job.row = next_;
        job.whole = false;
        return true;
      }
      // CheckXzStream walked the same blocks: the walk only ends here.
      walking_ = false;
      ++next_;
    }
    return false;
  }

  // Under the lock: a piece of row `row` is done.
  void Done(uint32_t row, XzFault fault) {
    if (fault != XzFault::None && row < failedRow_) {
      failedRow_ = row;
      rows_[row].fault = fault;
    }
    --remaining_[row];
    WakeAllConditionVariable(&rowDone_);
  }

  DecodeRow* rows_;
  uint32_t count_;
  uint32_t* remaining_;
  CRITICAL_SECTION lock_;
  CONDITION_VARIABLE workAdded_;
  CONDITION_VARIABLE rowDone_;
  uint32_t added_ = 0;
  uint32_t next_ = 0;
  bool walking_ = false;
  XzBlockWalk walk_;
  uint32_t failedRow_;
  bool closed_ = false;
  bool stop_ = false;
};

namespace {

DWORD WINAPI DecodeThread(void* shared) {
  static_cast<RowDecoder::Shared*>(shared)->Work();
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

RowDecoder::RowDecoder(DecodeRow* rows, uint32_t count) : rows_(rows), count_(count) {
  if (remaining_.Allocate(sizeof(uint32_t) * count) && sharedBlock_.Allocate(sizeof(Shared))) {
    shared_ =
        new (sharedBlock_.get()) Shared(rows, count, reinterpret_cast<uint32_t*>(remaining_.get()));
  }
}

RowDecoder::~RowDecoder() {
  if (shared_ == nullptr) return;
  shared_->Close(true);
  for (uint32_t i = 0; i < started_; ++i) WaitForSingleObject(threads_[i], INFINITE);
  for (uint32_t i = 0; i < started_; ++i) CloseHandle(threads_[i]);
  shared_->~Shared();
}

uint32_t RowDecoder::Start(uint32_t threads) {
  if (shared_ == nullptr) return 0;
  for (; started_ < threads && started_ < XzThreadLimit; ++started_) {
    threads_[started_] = CreateThread(nullptr, ThreadStackSize, DecodeThread, shared_,
                                      STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (threads_[started_] == nullptr) break;
  }
  return started_;
}

void RowDecoder::Add(uint32_t index) { shared_->Add(index); }

void RowDecoder::Close() { shared_->Close(false); }

void RowDecoder::WorkHere() { shared_->Work(); }

bool RowDecoder::Wait(uint32_t index) { return shared_->Wait(index); }

void DecodeRowsSideBySide(DecodeRow* rows, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) rows[i].decoded = false;
  RowDecoder decoder(rows, count);
  if (!decoder.ready()) return;
  uint64_t jobs = 0;
  for (uint32_t i = 0; i < count; ++i) {
    decoder.Add(i);
    jobs += StoredStreamCodec(rows[i].stored, rows[i].storedSize) == StoredCodec::Xz
                ? rows[i].stream.blockCount
                : 1;
  }
  decoder.Close();
  decoder.Start(XzDecodeThreadCount(jobs) - 1);
  decoder.WorkHere();
  for (uint32_t i = 0; i < count && decoder.Wait(i); ++i) {
  }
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

uint32_t XzProcessorCount() { return ProcessorCount(); }

ScopedProcessorCountForTesting::ScopedProcessorCountForTesting(uint32_t processors)
    : previous_(processorCountForTesting) {
  processorCountForTesting = processors;
}

ScopedProcessorCountForTesting::~ScopedProcessorCountForTesting() {
  processorCountForTesting = previous_;
}
