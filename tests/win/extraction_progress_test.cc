// The interface between an extraction and its watcher: bytes reported from several
// threads add up, the bar's thousandths stay within 0 to 1000, a cancel is seen by the
// writer's next report, and without an attached progress nothing is counted or refused.
#include "bootstrap/extraction_progress.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace {

TEST(ExtractionProgress, ThousandthsOfTheTotal) {
  static const struct {
    uint64_t total;
    uint64_t written;
    uint32_t permille;
  } cases[] = {
      {0, 0, 1000},  // nothing to write is all written
      {1000, 0, 0},
      {1000, 999, 999},
      {1000, 1000, 1000},
      {7, 3, 428},                          // a total below 1000
      {5000000000ull, 2500000000ull, 500},  // beyond 32 bits
      {5000000000ull, 5000000000ull, 1000},
      {100, 250, 1000},  // never past the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.written) + " of " + std::to_string(c.total));
    ExtractionProgress progress(c.total);
    progress.AddWritten(c.written);
    EXPECT_EQ(progress.written(), c.written);
    EXPECT_EQ(progress.Permille(), c.permille);
  }
}

DWORD WINAPI ReportMany(void*) {
  for (int i = 0; i < 100000; ++i) ExtractionWrote(3);
  return 0;
}

TEST(ExtractionProgress, ReportsFromSeveralThreadsAddUp) {
  ExtractionProgress progress(4 * 300000);
  ScopedExtractionProgress attached(progress);
  HANDLE threads[4];
  for (HANDLE& thread : threads) {
    thread = CreateThread(nullptr, 0, ReportMany, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
  }
  WaitForMultipleObjects(4, threads, TRUE, INFINITE);
  for (HANDLE thread : threads) CloseHandle(thread);
  EXPECT_EQ(progress.written(), 4u * 300000u);
  EXPECT_EQ(progress.Permille(), 1000u);
}

TEST(ExtractionProgress, ACancelIsSeenByTheNextReport) {
  ExtractionProgress progress(100);
  {
    ScopedExtractionProgress attached(progress);
    EXPECT_TRUE(ExtractionProgressAttached());
    EXPECT_TRUE(ExtractionWrote(10));
    EXPECT_FALSE(ExtractionCancelRequested());
    progress.RequestCancel();
    EXPECT_TRUE(ExtractionCancelRequested());
    EXPECT_FALSE(ExtractionWrote(10));
    EXPECT_FALSE(ExtractionWrote(0)) << "a cancel stays asked";
  }
  EXPECT_EQ(progress.written(), 20u);
  // Detached: the extraction runs as it always did.
  EXPECT_FALSE(ExtractionProgressAttached());
  EXPECT_FALSE(ExtractionCancelRequested());
  EXPECT_TRUE(ExtractionWrote(10));
  EXPECT_EQ(progress.written(), 20u);
}

uint64_t hooked = 0;
void CountHook(uint64_t bytes) { hooked += bytes; }

TEST(ExtractionProgress, TheTestHookRunsOnlyWithAProgressAttached) {
  hooked = 0;
  ScopedExtractionWriteHookForTesting hook(CountHook);
  ExtractionWrote(5);
  EXPECT_EQ(hooked, 0u);
  ExtractionProgress progress(10);
  ScopedExtractionProgress attached(progress);
  ExtractionWrote(5);
  EXPECT_EQ(hooked, 5u);
}

}  // namespace
