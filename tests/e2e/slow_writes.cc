// Linked into a test copy of Installer.exe (e2e_slow_installer), never into the launcher
// itself: after each piece of a file that the extraction reports written
// (extraction_progress.h), the writing thread sleeps for STAGELIFT_WRITE_DELAY_MS
// milliseconds, read from the environment once at start. A small payload then takes as
// long to extract as a large one on a slow disk, and a test chooses how long.
#include <stdlib.h>
#include <windows.h>

#include "bootstrap/extraction_progress.h"

namespace {

DWORD delayMs = 0;

void SlowDown(uint64_t) { Sleep(delayMs); }

ExtractionWriteHook ReadDelay() {
  char value[16];
  const DWORD length = GetEnvironmentVariableA("STAGELIFT_WRITE_DELAY_MS", value, sizeof value);
  if (length == 0 || length >= sizeof value) return nullptr;
  delayMs = strtoul(value, nullptr, 10);
  return SlowDown;
}

const ScopedExtractionWriteHookForTesting slowWrites(ReadDelay());

}  // namespace
