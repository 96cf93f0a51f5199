// A window station of a test's own, which no user sees (it has no WSF_VISIBLE), with a
// desktop "Deploy" on it: where a launcher is started to show that it puts nothing on
// screen, since a box there would wait for a click that never comes.
#ifndef STAGELIFT_TESTS_E2E_HIDDEN_STATION_H_
#define STAGELIFT_TESTS_E2E_HIDDEN_STATION_H_

#include <windows.h>

class HiddenStation {
 public:
  HiddenStation() = default;
  ~HiddenStation();

  HiddenStation(const HiddenStation&) = delete;
  HiddenStation& operator=(const HiddenStation&) = delete;

  // Makes the station `name` and its desktop, leaving the process on its own station.
  // False (GetLastError says why) when either cannot be made.
  bool Make(const wchar_t* name);

  // The desktop, null before Make succeeded.
  HDESK desktop() const { return desktop_; }

 private:
  HWINSTA station_ = nullptr;
  HDESK desktop_ = nullptr;
};

#endif  // STAGELIFT_TESTS_E2E_HIDDEN_STATION_H_
