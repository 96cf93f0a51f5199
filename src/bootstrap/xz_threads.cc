#include "bootstrap/xz_threads.h"

#include <stdlib.h>
#include <windows.h>

#include <new>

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

// What one thread takes besides a dictionary: its two pieces, zlib's and LZMA2's state,
// and its stack.
constexpr uint64_t ThreadMemory = 2 * RowPieceSize + 128 * 1024 + 256 * 1024;

// The decoders need little stack: a reservation this size keeps sixteen threads' stacks
// small in a 32-bit address space.
constexpr SIZE_T ThreadStackSize = 256 * 1024;

constexpr uint32_t NoRow = 0xFFFFFFFFu;

// One piece of work: a block of an .xz row, or a zlib row whole.
struct Job {
  uint32_t row;
  bool whole;
  XzBlock block;
};

DWORD WINAPI WorkerThread(void* start);

}  // namespace

// What the threads share, all under the lock: the rows in flight (a ring of
// RowSlotCount, row i in slot i % RowSlotCount), the position of the next piece of work
// (taken in row order: the next row, the walk over an .xz row's blocks and the block it
// gave that waits for room in the budget), each row's pieces not yet done, the first
// faulty row, the dictionary each thread holds and their sum. The first faulty row and
// the stop are also read without the lock (ShouldStop), so they are written with
// interlocked operations.
class RowThreads::Shared {
 public:
  struct ThreadStart {
    Shared* shared;
    uint32_t thread;
  };

  explicit Shared(uint64_t budget) : budget_(budget) {
    InitializeCriticalSection(&lock_);
    InitializeConditionVariable(&workAdded_);
    InitializeConditionVariable(&rowDone_);
  }
  ~Shared() { DeleteCriticalSection(&lock_); }

  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  RowStreamDecoder decoders[ExtractionThreadLimit];
  ThreadStart starts[ExtractionThreadLimit];

  void Add(uint32_t index, const ThreadRow& row) {
    EnterCriticalSection(&lock_);
    Slot& slot = slots_[index % RowSlotCount];
    slot.row = row;
    slot.remaining = row.row->codec == StoredCodec::Xz ? row.row->stream.blockCount : 1;
    added_ = index + 1;
    WakeAllConditionVariable(&workAdded_);
    WakeAllConditionVariable(&rowDone_);
    LeaveCriticalSection(&lock_);
  }

  void Fail(uint32_t index) {
    EnterCriticalSection(&lock_);
    FailRow(index, RowFault::Damaged);
    LeaveCriticalSection(&lock_);
  }

  // No row is added any more, or the work is to stop (`stop`): the threads end once
  // nothing is left for them, or at once after the piece they hold.
  void Close(bool stop) {
    EnterCriticalSection(&lock_);
    closed_ = true;
    if (stop) InterlockedExchange(&stopping_, 1);
    WakeAllConditionVariable(&workAdded_);
    LeaveCriticalSection(&lock_);
  }

  bool Wait(uint32_t index) {
    EnterCriticalSection(&lock_);
    while (FailedRow() > index &&
           (index >= added_ || slots_[index % RowSlotCount].remaining != 0)) {
      SleepConditionVariableCS(&rowDone_, &lock_, INFINITE);
    }
    bool done = FailedRow() > index;
    LeaveCriticalSection(&lock_);
    return done;
  }

  bool ShouldStop(uint32_t index) {
    return InterlockedCompareExchange(&stopping_, 0, 0) != 0 || index >= FailedRow();
  }

  uint32_t FailedRow() {
    return static_cast<uint32_t>(InterlockedCompareExchange(&failedRow_, 0, 0));
  }

  RowFault fault() {
    EnterCriticalSection(&lock_);
    RowFault fault = fault_;
    LeaveCriticalSection(&lock_);
    return fault;
  }

  // A worker's loop: pieces until none is left before the first faulty row and no more
  // rows come, or until the stop. An idle thread gives its dictionary back.
  void Work(uint32_t thread) {
    RowStreamDecoder& decoder = decoders[thread];
    EnterCriticalSection(&lock_);
    for (;;) {
      if (stopping_ != 0) break;
      Job job;
      if (Take(thread, job)) {
        const Slot& slot = slots_[job.row % RowSlotCount];
        ThreadRow row = slot.row;
        LeaveCriticalSection(&lock_);
        RowFault fault = job.whole ? decoder.InflateZlib(*row.stored, row.row->storedSize,
                                                         row.row->inflatedSize, *row.sink)
                                   : decoder.DecodeXzBlock(row.row->stream, job.block, *row.sink);
        EnterCriticalSection(&lock_);
        Done(job.row, fault);
        continue;
      }
      if (closed_ && !blocked_ && (next_ >= added_ || next_ >= FailedRow())) break;
      if (held_[thread] != 0) {
        decoder.ReleaseDictionary();
        heldTotal_ -= held_[thread];
        held_[thread] = 0;
        WakeAllConditionVariable(&workAdded_);
      }
      SleepConditionVariableCS(&workAdded_, &lock_, INFINITE);
    }
    LeaveCriticalSection(&lock_);
  }

 private:
  struct Slot {
    ThreadRow row;
    uint32_t remaining = 0;
  };

  // Under the lock: row `index` is faulty. The lowest faulty row wins.
  void FailRow(uint32_t index, RowFault fault) {
    if (index < FailedRow()) {
      InterlockedExchange(&failedRow_, static_cast<LONG>(index));
      fault_ = fault;
    }
    WakeAllConditionVariable(&rowDone_);
    WakeAllConditionVariable(&workAdded_);
  }

  // Under the lock: the next piece before the first faulty row, if any has been added and
  // its dictionary fits in the budget beside those the other threads hold. A block that
  // does not fit waits (`blocked_`) for them to give theirs back, and then runs alone.
  bool Take(uint32_t thread, Job& job) {
    while (next_ < added_ && next_ < FailedRow()) {
      const Slot& slot = slots_[next_ % RowSlotCount];
      if (slot.row.row->codec == StoredCodec::Zlib) {
        job.row = next_++;
        job.whole = true;
        return true;
      }
      if (!blocked_) {
        if (!walking_) {
          walk_ = XzBlockWalk(slot.row.row->stream);
          walking_ = true;
        }
        XzFault fault;
        if (!walk_.Next(pending_, fault)) {
          // The framing was checked in full: the walk ends, or a read failed.
          walking_ = false;
          if (fault != XzFault::None) FailRow(next_, RowFault::Damaged);
          ++next_;
          continue;
        }
      }
      uint64_t others = heldTotal_ - held_[thread];
      if (others != 0 && others + pending_.dictionarySize > budget_) {
        blocked_ = true;
        return false;
      }
      blocked_ = false;
      heldTotal_ = others + pending_.dictionarySize;
      held_[thread] = pending_.dictionarySize;
      job.row = next_;
      job.whole = false;
      job.block = pending_;
      return true;
    }
    blocked_ = false;
    walking_ = false;
    return false;
  }

  // Under the lock: a piece of row `row` is done.
  void Done(uint32_t row, RowFault fault) {
    if (fault != RowFault::None) FailRow(row, fault);
    --slots_[row % RowSlotCount].remaining;
    WakeAllConditionVariable(&rowDone_);
  }

  CRITICAL_SECTION lock_;
  CONDITION_VARIABLE workAdded_;
  CONDITION_VARIABLE rowDone_;
  Slot slots_[RowSlotCount];
  uint32_t added_ = 0;
  uint32_t next_ = 0;
  bool walking_ = false;
  bool blocked_ = false;
  XzBlockWalk walk_;
  XzBlock pending_ = {};
  volatile LONG failedRow_ = static_cast<LONG>(NoRow);
  volatile LONG stopping_ = 0;
  RowFault fault_ = RowFault::None;
  bool closed_ = false;
  uint64_t budget_;
  uint64_t heldTotal_ = 0;
  uint64_t held_[ExtractionThreadLimit] = {};
};

namespace {

DWORD WINAPI WorkerThread(void* start) {
  auto* begun = static_cast<RowThreads::Shared::ThreadStart*>(start);
  begun->shared->Work(begun->thread);
  return 0;
}

}  // namespace

RowThreads::RowThreads(uint32_t threads, uint64_t dictionaryBudget)
    : threads_(threads < ExtractionThreadLimit ? threads : ExtractionThreadLimit) {
  void* block = malloc(sizeof(Shared));
  if (block != nullptr) shared_ = new (block) Shared(dictionaryBudget);
}

RowThreads::~RowThreads() {
  if (shared_ == nullptr) return;
  Stop();
  shared_->~Shared();
  free(shared_);
}

uint32_t RowThreads::Start() {
  if (shared_ == nullptr) return 0;
  for (; started_ < threads_; ++started_) {
    if (!shared_->decoders[started_].Allocate()) break;
    shared_->starts[started_] = {shared_, started_};
    handles_[started_] =
        CreateThread(nullptr, ThreadStackSize, WorkerThread, &shared_->starts[started_],
                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handles_[started_] == nullptr) break;
  }
  return started_;
}

void RowThreads::Add(uint32_t index, const ThreadRow& row) { shared_->Add(index, row); }

void RowThreads::Fail(uint32_t index) { shared_->Fail(index); }

void RowThreads::Close() { shared_->Close(false); }

bool RowThreads::Wait(uint32_t index) { return shared_->Wait(index); }

bool RowThreads::ShouldStop(uint32_t index) const { return shared_->ShouldStop(index); }

uint32_t RowThreads::failedRow() const { return shared_->FailedRow(); }

RowFault RowThreads::fault() const { return shared_->fault(); }

void RowThreads::Stop() {
  if (shared_ == nullptr) return;
  shared_->Close(true);
  for (uint32_t i = 0; i < started_; ++i) WaitForSingleObject(handles_[i], INFINITE);
  for (uint32_t i = 0; i < started_; ++i) CloseHandle(handles_[i]);
  started_ = 0;
}

uint32_t XzProcessorCount() { return ProcessorCount(); }

uint64_t ExtractionDictionaryBudget() {
  uint64_t budget = DictionaryBudgetLimit;
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status)) {
    if (status.ullAvailPhys / 4 < budget) budget = status.ullAvailPhys / 4;
    if (status.ullAvailVirtual / 4 < budget) budget = status.ullAvailVirtual / 4;
  }
  return budget;
}

uint32_t ExtractionThreadCount() {
  uint32_t threads = ProcessorCount();
  if (threads > ExtractionThreadLimit) threads = ExtractionThreadLimit;
  // Each thread's own memory, a dictionary aside, must fit in the budget too.
  uint64_t fitting = ExtractionDictionaryBudget() / ThreadMemory;
  if (threads > fitting) threads = static_cast<uint32_t>(fitting);
  return threads != 0 ? threads : 1;
}

ScopedProcessorCountForTesting::ScopedProcessorCountForTesting(uint32_t processors)
    : previous_(processorCountForTesting) {
  processorCountForTesting = processors;
}

ScopedProcessorCountForTesting::~ScopedProcessorCountForTesting() {
  processorCountForTesting = previous_;
}
