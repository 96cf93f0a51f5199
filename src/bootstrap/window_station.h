// Whether a box the launcher shows can be seen by anyone. A deployment tool often runs
// the launcher on a window station that no user sees (a service's, or one of its own);
// a message box there waits for a click that never comes.
#ifndef STAGELIFT_BOOTSTRAP_WINDOW_STATION_H_
#define STAGELIFT_BOOTSTRAP_WINDOW_STATION_H_

#include "fs/system_library.h"

// Whether the process's window station is visible: GetProcessWindowStation, then
// GetUserObjectInformationW's UOI_FLAGS, with WSF_VISIBLE set. `user` holds USER32 (from
// the system folder, loaded on the failure path only). False also when USER32 is not held,
// lacks either call, or either call fails: a box that may never be answered is not shown.
bool WindowStationIsVisible(const SystemLibrary& user);

#endif  // STAGELIFT_BOOTSTRAP_WINDOW_STATION_H_
