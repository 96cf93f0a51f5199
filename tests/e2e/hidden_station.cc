#include "e2e/hidden_station.h"

HiddenStation::~HiddenStation() {
  if (desktop_ != nullptr) CloseDesktop(desktop_);
  if (station_ != nullptr) CloseWindowStation(station_);
}

bool HiddenStation::Make(const wchar_t* name) {
  HWINSTA own = GetProcessWindowStation();
  station_ = CreateWindowStationW(name, 0, WINSTA_ALL_ACCESS, nullptr);
  if (station_ == nullptr || !SetProcessWindowStation(station_)) return false;
  desktop_ = CreateDesktopW(L"Deploy", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
  SetProcessWindowStation(own);
  return desktop_ != nullptr;
}
