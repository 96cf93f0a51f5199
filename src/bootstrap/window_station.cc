#include "bootstrap/window_station.h"

#include <windows.h>

namespace {

SessionIdFunction sessionIdFunction = ProcessIdToSessionId;

}  // namespace

bool WindowStationIsVisible(const SystemLibrary& user) {
  decltype(&GetProcessWindowStation) getProcessWindowStation = nullptr;
  decltype(&GetUserObjectInformationW) getUserObjectInformation = nullptr;
  if (!user.Find("GetProcessWindowStation", getProcessWindowStation) ||
      !user.Find("GetUserObjectInformationW", getUserObjectInformation)) {
    return false;
  }
  // The process's station is not to be closed by its caller.
  HWINSTA station = getProcessWindowStation();
  if (station == nullptr) return false;
  USEROBJECTFLAGS flags = {};
  DWORD needed = 0;
  if (!getUserObjectInformation(station, UOI_FLAGS, &flags, sizeof flags, &needed)) return false;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

bool RunsInUserSession() {
  DWORD session = 0;
  return sessionIdFunction(GetCurrentProcessId(), &session) && session != 0;
}

bool FailureBoxCanBeSeen(const SystemLibrary& user) {
  return RunsInUserSession() && WindowStationIsVisible(user);
}

ScopedSessionIdForTesting::ScopedSessionIdForTesting(SessionIdFunction sessionId)
    : previous_(sessionIdFunction) {
  sessionIdFunction = sessionId != nullptr ? sessionId : ProcessIdToSessionId;
}

ScopedSessionIdForTesting::~ScopedSessionIdForTesting() { sessionIdFunction = previous_; }
