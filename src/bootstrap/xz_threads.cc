#include "bootstrap/xz_threads.h"

#include <windows.h>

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

// What the threads share: the walk, taken one block at a time under the lock, and the
// first fault.
class SharedDecode {
 public:
  SharedDecode(const XzStream& stream, unsigned char* contents)
      : stream_(stream), contents_(contents), walk_(stream) {
    InitializeCriticalSection(&lock_);
  }
  ~SharedDecode() { DeleteCriticalSection(&lock_); }

  SharedDecode(const SharedDecode&) = delete;
  SharedDecode& operator=(const SharedDecode&) = delete;

  // Decodes blocks until none is left or a fault was found, by this thread or another.
  void Work() {
    for (;;) {
      XzBlock block;
      XzFault fault;
      EnterCriticalSection(&lock_);
      bool taken = fault_ == XzFault::None && walk_.Next(block, fault);
      if (!taken && fault_ == XzFault::None) fault_ = fault;
      LeaveCriticalSection(&lock_);
      if (!taken) return;
      fault = DecodeXzBlock(stream_, block, contents_);
      if (fault == XzFault::None) continue;
      EnterCriticalSection(&lock_);
      if (fault_ == XzFault::None) fault_ = fault;
      LeaveCriticalSection(&lock_);
      return;
    }
  }

  XzFault fault() const { return fault_; }

 private:
  const XzStream& stream_;
  unsigned char* contents_;
  CRITICAL_SECTION lock_;
  XzBlockWalk walk_;
  XzFault fault_ = XzFault::None;
};

DWORD WINAPI DecodeThread(void* shared) {
  static_cast<SharedDecode*>(shared)->Work();
  return 0;
}

// liblzma's decoder needs little stack: a reservation this size keeps eight threads'
// stacks out of the way of the file's buffers in a 32-bit address space.
constexpr SIZE_T ThreadStackSize = 256 * 1024;

}  // namespace

uint32_t XzDecodeThreadCount(uint32_t blockCount) {
  uint32_t threads = ProcessorCount();
  if (threads > XzThreadLimit) threads = XzThreadLimit;
  if (threads > blockCount) threads = blockCount;
  return threads != 0 ? threads : 1;
}

XzFault DecodeXzBlocksSideBySide(const XzStream& stream, unsigned char* contents) {
  uint32_t threads = XzDecodeThreadCount(stream.blockCount);
  if (threads == 1) return DecodeXzBlocksInOrder(stream, contents);
  SharedDecode shared(stream, contents);
  ScopedKernelHandle others[XzThreadLimit - 1];
  uint32_t started = 0;
  for (; started < threads - 1; ++started) {
    *others[started].Receive() = CreateThread(nullptr, ThreadStackSize, DecodeThread, &shared,
                                              STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!others[started].IsValid()) break;
  }
  shared.Work();
  for (uint32_t i = 0; i < started; ++i) WaitForSingleObject(others[i].get(), INFINITE);
  return shared.fault();
}

ScopedProcessorCountForTesting::ScopedProcessorCountForTesting(uint32_t processors)
    : previous_(processorCountForTesting) {
  processorCountForTesting = processors;
}

ScopedProcessorCountForTesting::~ScopedProcessorCountForTesting() {
  processorCountForTesting = previous_;
}
