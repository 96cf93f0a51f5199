#include "bootstrap/extraction_progress.h"

namespace {

ExtractionProgress* attached = nullptr;
ExtractionWriteHook writeHook = nullptr;

}  // namespace

uint64_t ExtractionProgress::written() const {
  // An interlocked read: a 64-bit value is not read in one piece on a 32-bit processor.
  return static_cast<uint64_t>(
      InterlockedCompareExchange64(const_cast<volatile LONG64*>(&written_), 0, 0));
}

uint32_t ExtractionProgress::Permille() const {
  if (total_ == 0) return 1000;
  const uint64_t done = written();
  if (done >= total_) return 1000;
  // done * 1000 fits in 64 bits for any total up to 2^64 / 1000; beyond, a thousandth
  // of the total is the unit.
  const uint64_t permille =
      total_ <= UINT64_MAX / 1000 ? done * 1000 / total_ : done / (total_ / 1000);
  return permille < 1000 ? static_cast<uint32_t>(permille) : 999;
}

void ExtractionProgress::AddWritten(uint64_t bytes) {
  InterlockedExchangeAdd64(&written_, static_cast<LONG64>(bytes));
}

void ExtractionProgress::RequestCancel() { InterlockedExchange(&cancelled_, 1); }

bool ExtractionProgress::CancelRequested() const {
  return InterlockedCompareExchange(const_cast<volatile LONG*>(&cancelled_), 0, 0) != 0;
}

bool ExtractionWrote(uint64_t bytes) {
  if (attached == nullptr) return true;
  attached->AddWritten(bytes);
  if (writeHook != nullptr) writeHook(bytes);
  return !attached->CancelRequested();
}

bool ExtractionCancelRequested() { return attached != nullptr && attached->CancelRequested(); }

bool ExtractionProgressAttached() { return attached != nullptr; }

ScopedExtractionProgress::ScopedExtractionProgress(ExtractionProgress& progress)
    : previous_(attached) {
  attached = &progress;
}

ScopedExtractionProgress::~ScopedExtractionProgress() { attached = previous_; }

ScopedExtractionWriteHookForTesting::ScopedExtractionWriteHookForTesting(ExtractionWriteHook hook)
    : previous_(writeHook) {
  writeHook = hook;
}

ScopedExtractionWriteHookForTesting::~ScopedExtractionWriteHookForTesting() {
  writeHook = previous_;
}
