// The progress window's watcher on its own: a stand-in extraction thread looks for the
// window while the test's main thread watches it. The window comes after the delay and a
// close asks for the cancel; it never comes for an extraction that ends first, nor in
// session 0 (a seam stands in for the session query, since Wine puts every process in
// session 1), nor when the caller says it may not show.
#include "bootstrap/progress_window.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "bootstrap/window_station.h"

namespace {

// What the stand-in extraction does and sees.
struct StandIn {
  ExtractionProgress* progress;
  DWORD runsMs;  // how long it runs when nobody cancels
  bool closes;   // it closes the window once it sees it
  bool sawWindow = false;
  bool sawCancel = false;
};

DWORD WINAPI StandInExtraction(void* parameter) {
  StandIn& standIn = *static_cast<StandIn*>(parameter);
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < standIn.runsMs) {
    standIn.progress->AddWritten(1);
    HWND window = FindWindowA("StageliftProgress", nullptr);
    if (window != nullptr && IsWindowVisible(window)) {
      standIn.sawWindow = true;
      if (standIn.closes) PostMessageA(window, WM_CLOSE, 0, 0);
    }
    if (standIn.progress->CancelRequested()) {
      standIn.sawCancel = true;
      break;
    }
    Sleep(20);
  }
  return 0;
}

// Runs the watcher over a stand-in; true when it came back.
bool Watch(StandIn& standIn, bool mayShow) {
  HANDLE thread = CreateThread(nullptr, 0, StandInExtraction, &standIn, 0, nullptr);
  if (thread == nullptr) return false;
  WatchExtraction(thread, *standIn.progress, ProgressWindowTexts(), mayShow);
  const bool ended = WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
  CloseHandle(thread);
  return ended;
}

BOOL WINAPI SessionZero(DWORD, DWORD* session) {
  *session = 0;
  return TRUE;
}

TEST(ProgressWindow, ComesAfterTheDelayAndAClosingCancels) {
  ExtractionProgress progress(1000);
  StandIn standIn{&progress, 20000, true};
  const DWORD start = GetTickCount();
  ASSERT_TRUE(Watch(standIn, true));
  EXPECT_TRUE(standIn.sawWindow);
  EXPECT_TRUE(standIn.sawCancel);
  EXPECT_TRUE(progress.CancelRequested());
  EXPECT_GE(GetTickCount() - start, ProgressWindowDelayMs);
  EXPECT_EQ(FindWindowA("StageliftProgress", nullptr), nullptr) << "the window outlives the watch";
}

TEST(ProgressWindow, NeverComesWhereItMayNot) {
  static const struct {
    const char* what;
    DWORD runsMs;
    bool mayShow;
    bool sessionZero;
  } cases[] = {
      {"an extraction that ends before the delay", ProgressWindowDelayMs / 5, true, false},
      {"a silent run", 1500, false, false},
      {"session 0", 1500, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedSessionIdForTesting session(c.sessionZero ? SessionZero : nullptr);
    ExtractionProgress progress(1000);
    StandIn standIn{&progress, c.runsMs, true};
    ASSERT_TRUE(Watch(standIn, c.mayShow));
    EXPECT_FALSE(standIn.sawWindow);
    EXPECT_FALSE(progress.CancelRequested());
  }
}

}  // namespace
