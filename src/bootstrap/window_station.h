// Whether a box the launcher shows can be seen by anyone. A deployment tool often runs
// the launcher on a window station that no user sees (a service's, or one of its own);
// a message box there waits for a click that never comes.
#ifndef STAGELIFT_BOOTSTRAP_WINDOW_STATION_H_
#define STAGELIFT_BOOTSTRAP_WINDOW_STATION_H_

#include <windows.h>

#include "fs/system_library.h"

// Whether the process's window station is visible: GetProcessWindowStation, then
// GetUserObjectInformationW's UOI_FLAGS, with WSF_VISIBLE set. `user` holds USER32 (from
// the system folder, loaded on the failure path only). False also when USER32 is not held,
// lacks either call, or either call fails: a box that may never be answered is not shown.
bool WindowStationIsVisible(const SystemLibrary& user);

// Whether the process runs in a session a user may see: ProcessIdToSessionId gives it a
// session other than 0. Session 0 holds services only (no user has logged on to it since
// Windows Vista), and its WinSta0 may still carry WSF_VISIBLE, so a SYSTEM tool starting
// the launcher there would wait for good on a box. False also when the call fails.
bool RunsInUserSession();

// Whether a failure box can be seen by anyone: the process runs in a user's session
// (RunsInUserSession) and its window station is visible (WindowStationIsVisible).
bool FailureBoxCanBeSeen(const SystemLibrary& user);

// Tests stand in for ProcessIdToSessionId, to run the launcher's rule in session 0, where
// Wine never puts a process. A null function is the system's own.
using SessionIdFunction = BOOL(WINAPI*)(DWORD, DWORD*);
class ScopedSessionIdForTesting {
 public:
  explicit ScopedSessionIdForTesting(SessionIdFunction sessionId);
  ~ScopedSessionIdForTesting();

  ScopedSessionIdForTesting(const ScopedSessionIdForTesting&) = delete;
  ScopedSessionIdForTesting& operator=(const ScopedSessionIdForTesting&) = delete;

 private:
  SessionIdFunction previous_;
};

#endif  // STAGELIFT_BOOTSTRAP_WINDOW_STATION_H_
