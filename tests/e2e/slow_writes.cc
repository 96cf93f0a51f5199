// Linked into a test copy of Installer.exe (e2e_slow_installer), never into the launcher
// itself: for each mebibyte that the extraction reports written (extraction_progress.h),
// whatever the size of the pieces it writes, the writing thread that completes it sleeps
// for STAGELIFT_WRITE_DELAY_MS milliseconds, read from the environment once at start. A
// small payload then takes as long to extract as a large one on a slow disk, and a test
// chooses how long.
#include <stdlib.h>
#include <windows.h>

#include "bootstrap/extraction_progress.h"

namespace {

DWORD delayMs = 0;
// What all the writing threads have reported so far.
volatile LONG64 written = 0;

void SlowDown(uint64_t bytes) {
  const LONG64 piece = static_cast<LONG64>(bytes);
  const LONG64 after = InterlockedExchangeAdd64(&written, piece) + piece;
  const LONG64 mebibytes = (after >> 20) - ((after - piece) >> 20);
  if (mebibytes > 0) Sleep(delayMs * static_cast<DWORD>(mebibytes));
}

ExtractionWriteHook ReadDelay() {
  char value[16];
  const DWORD length = GetEnvironmentVariableA("STAGELIFT_WRITE_DELAY_MS", value, sizeof value);
  if (length == 0 || length >= sizeof value) return nullptr;
  delayMs = strtoul(value, nullptr, 10);
  return SlowDown;
}

const ScopedExtractionWriteHookForTesting slowWrites(ReadDelay());

}  // namespace
