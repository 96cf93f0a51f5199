#include "e2e/launcher_harness.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <set>
#include <sstream>

namespace {

// The message box's text control has this id, in Wine as in Windows.
constexpr int MessageTextId = 0xFFFF;
// Pause between two polling rounds in WaitForWindow and Finish.
constexpr DWORD PollMs = 20;
// A dismissed window that is still up after this long is dismissed again.
constexpr DWORD DismissRetryMs = 2000;

// Pixels of a screen area: 24-bit blue-green-red rows, top row first.
struct Capture {
  int width = 0;
  int height = 0;
  // Bytes from one row to the next. Rows are padded to a multiple of four bytes, as DIBs and BMP
  // files need, so this can exceed width * 3.
  int stride = 0;
  std::vector<unsigned char> pixels;

  const unsigned char* At(int x, int y) const { return &pixels[y * stride + x * 3]; }
};

// A 24-bit top-down DIB section of `width` x `height` selected into a memory DC.
class DibCanvas {
 public:
  DibCanvas(int width, int height) : width_(width), height_(height) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height makes the DIB top-down, so that row 0 in memory is the top row, as Capture
    // expects.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
    if (dc_ != nullptr && bitmap_ != nullptr) old_ = SelectObject(dc_, bitmap_);
  }
  ~DibCanvas() {
    // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back first.
    if (old_ != nullptr) SelectObject(dc_, old_);
    if (bitmap_ != nullptr) DeleteObject(bitmap_);
    if (dc_ != nullptr) DeleteDC(dc_);
  }
  DibCanvas(const DibCanvas&) = delete;
  DibCanvas& operator=(const DibCanvas&) = delete;

  // The constructor reports no failure itself. Callers check this before drawing or calling Take,
  // which reads through bits_.
  bool ok() const { return old_ != nullptr && bits_ != nullptr; }
  HDC dc() const { return dc_; }

  Capture Take() const {
    Capture capture;
    capture.width = width_;
    capture.height = height_;
    // Rounds the row up to four bytes: a width of 5 gives 15 bytes of pixels, (15 + 3) & ~3 = 16.
    capture.stride = (width_ * 3 + 3) & ~3;
    // GDI may batch drawing calls. The flush completes them before the section's memory is read
    // directly.
    GdiFlush();
    const unsigned char* bits = static_cast<const unsigned char*>(bits_);
    capture.pixels.assign(bits, bits + capture.stride * height_);
    return capture;
  }

 private:
  int width_;
  int height_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  void* bits_ = nullptr;
};

// What the screen shows in `area`. False when it could not be read.
bool CaptureScreen(const RECT& area, Capture& capture) {
  const int width = area.right - area.left;
  const int height = area.bottom - area.top;
  if (width <= 0 || height <= 0) return false;
  DibCanvas canvas(width, height);
  if (!canvas.ok()) return false;
  // Copying from the screen DC rather than the window's own gives what is really visible,
  // including anything that lies over the window. `area` is therefore in screen coordinates.
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return false;
  BOOL copied = BitBlt(canvas.dc(), 0, 0, width, height, screen, area.left, area.top, SRCCOPY);
  ReleaseDC(nullptr, screen);
  if (!copied) return false;
  capture = canvas.Take();
  return true;
}

// Copies a rectangle into a capture of its own with a new stride. The rectangle may reach outside
// `from`; pixels there stay black, so the result has the requested size in any case.
Capture Crop(const Capture& from, int left, int top, int width, int height) {
  Capture part;
  part.width = width;
  part.height = height;
  part.stride = (width * 3 + 3) & ~3;
  part.pixels.assign(part.stride * height, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int sx = left + x;
      int sy = top + y;
      if (sx < 0 || sy < 0 || sx >= from.width || sy >= from.height) continue;
      memcpy(&part.pixels[y * part.stride + x * 3], from.At(sx, sy), 3);
    }
  }
  return part;
}

// Counts colours only up to `limit` and then stops scanning, so a result equal to `limit` means
// "at least that many". Inspect passes 2 just to learn whether anything but a plain background is
// there.
int DistinctColours(const Capture& capture, int limit) {
  std::set<unsigned> colours;
  for (int y = 0; y < capture.height; ++y) {
    for (int x = 0; x < capture.width; ++x) {
      const unsigned char* p = capture.At(x, y);
      colours.insert(p[0] | p[1] << 8 | p[2] << 16);
      if (static_cast<int>(colours.size()) >= limit) return limit;
    }
  }
  return static_cast<int>(colours.size());
}

bool AllBlack(const Capture& capture) {
  for (int y = 0; y < capture.height; ++y) {
    for (int x = 0; x < capture.width; ++x) {
      const unsigned char* p = capture.At(x, y);
      if (p[0] != 0 || p[1] != 0 || p[2] != 0) return false;
    }
  }
  return true;
}

// Writes a 24-bit BMP file, bottom row first as the format wants.
bool WriteBmp(const std::string& path, const Capture& capture) {
  BITMAPFILEHEADER file = {};
  BITMAPINFOHEADER info = {};
  const DWORD imageSize = static_cast<DWORD>(capture.stride * capture.height);
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + imageSize;
  info.biSize = sizeof info;
  info.biWidth = capture.width;
  info.biHeight = capture.height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  info.biSizeImage = imageSize;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(&file), sizeof file);
  out.write(reinterpret_cast<const char*>(&info), sizeof info);
  // A positive biHeight means bottom-up rows, while Capture keeps the top row first, so the rows
  // go out in reverse.
  for (int y = capture.height - 1; y >= 0; --y) {
    out.write(reinterpret_cast<const char*>(&capture.pixels[y * capture.stride]), capture.stride);
  }
  return out.good();
}

// Mean difference per colour channel, 0 to 255.
double MeanDifference(const Capture& a, const Capture& b) {
  // Captures that are empty or differ in size count as entirely different. Otherwise a 2 by 1
  // image with one channel off by 30 gives 30 / (3 * 2) = 5.
  if (a.width != b.width || a.height != b.height || a.width == 0 || a.height == 0) return 255;
  double sum = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      for (int c = 0; c < 3; ++c) sum += abs(a.At(x, y)[c] - b.At(x, y)[c]);
    }
  }
  return sum / (3.0 * a.width * a.height);
}

// Which of the system's message icons `shown` is: each is drawn the size of the icon
// control over the control's own background colour (its top left pixel, which none of
// these round or triangular icons covers) and compared pixel by pixel.
std::string IconKind(const Capture& shown) {
  static const struct {
    int id;
    const char* kind;
  } icons[] = {
      {32513, "error"},        // IDI_HAND
      {32515, "warning"},      // IDI_EXCLAMATION
      {32516, "information"},  // IDI_ASTERISK
      {32514, "question"},     // IDI_QUESTION
  };
  if (shown.width == 0 || shown.height == 0) return "";
  const unsigned char* corner = shown.At(0, 0);
  // The pixel is stored blue, green, red, while RGB takes red first, hence the reversed indexes.
  const COLORREF background = RGB(corner[2], corner[1], corner[0]);
  std::string best;
  double bestDifference = 255;
  for (const auto& icon : icons) {
    HICON handle = LoadIconA(nullptr, MAKEINTRESOURCEA(icon.id));
    if (handle == nullptr) continue;
    DibCanvas canvas(shown.width, shown.height);
    if (!canvas.ok()) continue;
    HBRUSH brush = CreateSolidBrush(background);
    RECT all = {0, 0, shown.width, shown.height};
    FillRect(canvas.dc(), &all, brush);
    DeleteObject(brush);
    DrawIconEx(canvas.dc(), 0, 0, handle, shown.width, shown.height, 0, nullptr, DI_NORMAL);
    double difference = MeanDifference(shown, canvas.Take());
    if (difference < bestDifference) {
      bestDifference = difference;
      best = icon.kind;
    }
  }
  // The same icon drawn the same way differs by nothing; another icon by far more.
  return bestDifference < 4 ? best : "";
}

// The window's text in UTF-8, read with the wide call, so that a caption outside the
// test program's code page reads as it is shown.
std::string WindowText(HWND window) {
  wchar_t wide[4096] = L"";
  GetWindowTextW(window, wide, 4096);
  char text[4 * 4096] = "";
  // The length -1 converts up to and including the terminator. A UTF-16 unit needs at most three
  // UTF-8 bytes, so four per unit is enough room for a full buffer.
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, sizeof text, nullptr, nullptr);
  return text;
}

std::string ClassOf(HWND window) {
  char name[256] = "";
  GetClassNameA(window, name, sizeof name);
  return name;
}

struct IconSearch {
  HWND found = nullptr;
};

// EnumChildWindows callback that stops at the first icon control by returning FALSE. The static
// control's type is a number in the low style bits, not a set of flags, so it is masked out and
// compared whole.
BOOL CALLBACK FindIconControl(HWND child, LPARAM data) {
  IconSearch* search = reinterpret_cast<IconSearch*>(data);
  if (_stricmp(ClassOf(child).c_str(), "Static") == 0 &&
      (GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
    search->found = child;
    return FALSE;
  }
  return TRUE;
}

struct WindowSearch {
  DWORD processId;
  std::vector<HWND> found;
};

// EnumWindows callback that keeps the visible top-level windows of one process. It returns TRUE
// even after a match, since a launcher may show several windows.
BOOL CALLBACK CollectWindows(HWND window, LPARAM data) {
  WindowSearch* search = reinterpret_cast<WindowSearch*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search->processId && IsWindowVisible(window)) search->found.push_back(window);
  return TRUE;
}

// Waits until `window`'s thread has handled what was sent before.
void Settle(HWND window) {
  DWORD_PTR result = 0;
  SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &result);
}

// Gives the second and later windows a path of their own: with "shot.bmp", index 0 keeps the name
// and index 1 gives "shot-2.bmp". A dot before the last slash belongs to a directory, so
// "out.d/shot" becomes "out.d/shot-2".
std::string NumberedPath(const std::string& path, size_t index) {
  if (index == 0) return path;
  size_t dot = path.find_last_of('.');
  size_t slash = path.find_last_of("\\/");
  std::string suffix = "-" + std::to_string(index + 1);
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return path + suffix;
  }
  return path.substr(0, dot) + suffix + path.substr(dot);
}

// Whether an environment entry sets `key`, ignoring case as Windows does for variable names.
// Requiring '=' right after the key keeps "TMPDIR=x" from matching "TMP".
bool SameKey(const std::string& entry, const char* key) {
  size_t length = strlen(key);
  return entry.size() > length && entry[length] == '=' &&
         _strnicmp(entry.c_str(), key, length) == 0;
}

// This process's environment with TMP, TEMP and STAGELIFT_RECORD replaced, as a block
// of terminated strings ending in an empty one.
std::vector<char> EnvironmentFor(const LaunchSetup& setup) {
  const std::pair<const char*, std::string> chosen[] = {
      {"TMP", setup.tempDirectory},
      {"TEMP", setup.tempDirectory},
      {"STAGELIFT_RECORD", setup.recordPath},
  };
  std::vector<std::string> entries;
  char* block = GetEnvironmentStringsA();
  for (const char* entry = block; entry != nullptr && *entry != '\0'; entry += strlen(entry) + 1) {
    bool replaced = false;
    for (const auto& item : chosen) replaced = replaced || SameKey(entry, item.first);
    if (!replaced) entries.push_back(entry);
  }
  if (block != nullptr) FreeEnvironmentStringsA(block);
  for (const auto& item : chosen) {
    if (!item.second.empty()) entries.push_back(std::string(item.first) + "=" + item.second);
  }
  for (const auto& item : setup.variables) entries.push_back(item.first + "=" + item.second);
  std::vector<char> environment;
  for (const std::string& entry : entries) {
    environment.insert(environment.end(), entry.begin(), entry.end());
    environment.push_back('\0');
  }
  environment.push_back('\0');
  return environment;
}

}  // namespace

// Ends a launcher that is still running before the handles needed for that are closed. Closing the
// job's last handle also kills whatever is left in it, because of the limit set in Start.
LauncherProcess::~LauncherProcess() {
  if (Running()) TerminateAll();
  if (process_ != nullptr) CloseHandle(process_);
  if (job_ != nullptr) CloseHandle(job_);
}

bool LauncherProcess::Start(const LaunchSetup& setup, std::string& error) {
  if (process_ != nullptr) {
    error = "the harness has started a launcher already";
    return false;
  }
  setup_ = setup;
  // Under Wine the first program of a session to use a window starts the desktop
  // process; made from here, it stays out of the launcher's job and is not counted.
  GetDesktopWindow();
  job_ = CreateJobObjectA(nullptr, nullptr);
  if (job_ == nullptr) {
    error = "CreateJobObjectA failed: " + std::to_string(GetLastError());
    return false;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);

  std::string commandText = "\"" + setup.program + "\"";
  if (!setup.arguments.empty()) commandText += " " + setup.arguments;
  if (!setup.commandLine.empty()) commandText = setup.commandLine;
  std::vector<char> commandLine(commandText.begin(), commandText.end());
  commandLine.push_back('\0');
  std::vector<char> environment = EnvironmentFor(setup);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  std::vector<char> desktop(setup.desktop.begin(), setup.desktop.end());
  desktop.push_back('\0');
  if (!setup.desktop.empty()) startup.lpDesktop = desktop.data();
  PROCESS_INFORMATION info = {};
  if (!CreateProcessA(setup.program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                      CREATE_SUSPENDED, environment.data(),
                      setup.currentDirectory.empty() ? nullptr : setup.currentDirectory.c_str(),
                      &startup, &info)) {
    error = "CreateProcessA(" + setup.program + ") failed: " + std::to_string(GetLastError());
    return false;
  }
  process_ = info.hProcess;
  processId_ = info.dwProcessId;
  if (!AssignProcessToJobObject(job_, process_)) {
    error = "AssignProcessToJobObject failed: " + std::to_string(GetLastError());
    TerminateProcess(process_, 1);
    CloseHandle(info.hThread);
    return false;
  }
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  return true;
}

bool LauncherProcess::Running() const {
  // A zero timeout only tests the handle, which is signalled once the process has ended. Unlike a
  // check of the exit code, this cannot mistake a program that returns STILL_ACTIVE for a running
  // one.
  return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

// `total` counts the processes ever put in the job, the launcher and ended ones included; `active`
// counts those alive now. On failure both are left as they were.
bool LauncherProcess::QueryJob(int& total, int& active) const {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
  if (job_ == nullptr || !QueryInformationJobObject(job_, JobObjectBasicAccountingInformation,
                                                    &accounting, sizeof accounting, nullptr)) {
    return false;
  }
  total = static_cast<int>(accounting.TotalProcesses);
  active = static_cast<int>(accounting.ActiveProcesses);
  return true;
}

void LauncherProcess::TerminateAll() {
  if (job_ != nullptr) TerminateJobObject(job_, 1);
  if (process_ != nullptr) {
    // Reaches the launcher even when it never got into the job. Termination completes
    // asynchronously, hence the wait of up to five seconds.
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, 5000);
  }
}

// Notes the image path of each process newly seen in the job, other than the launcher. The list
// holds only processes alive at this moment, so Finish calls this every round; a program that
// comes and goes between rounds shows up only in QueryJob's total.
void LauncherProcess::CatchPrograms() {
  struct {
    JOBOBJECT_BASIC_PROCESS_ID_LIST list;
    // The list structure has room for one id itself; 63 more make the 64 announced below.
    ULONG_PTR more[63];
  } ids = {};
  ids.list.NumberOfAssignedProcesses = 64;
  if (job_ == nullptr ||
      !QueryInformationJobObject(job_, JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr)) {
    return;
  }
  for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList && i < 64; ++i) {
    const DWORD id = static_cast<DWORD>(ids.list.ProcessIdList[i]);
    bool known = id == processId_;
    for (DWORD seen : programIds_) known = known || seen == id;
    if (known) continue;
    // The id is recorded before the path is looked up, so each id is tried once and programs_
    // gains one entry per id. If the process cannot be opened or queried, its entry stays "?".
    programIds_.push_back(id);
    std::string image = "?";
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (process != nullptr) {
      char path[MAX_PATH];
      DWORD length = MAX_PATH;
      if (QueryFullProcessImageNameA(process, 0, path, &length)) image.assign(path, length);
      CloseHandle(process);
    }
    programs_.push_back(image);
  }
}

void LauncherProcess::Inspect(HWND window) {
  ShownWindow shown;
  shown.className = ClassOf(window);
  shown.caption = WindowText(window);
  HWND textControl = GetDlgItem(window, MessageTextId);
  if (textControl != nullptr) shown.text = WindowText(textControl);
  IconSearch iconSearch;
  EnumChildWindows(window, FindIconControl, reinterpret_cast<LPARAM>(&iconSearch));
  if (iconSearch.found != nullptr && IsWindowVisible(iconSearch.found)) {
    DWORD_PTR icon = 0;
    SendMessageTimeoutA(iconSearch.found, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 2000, &icon);
    shown.hasIcon = icon != 0;
  }

  // What the user sees: the window is captured once it has been painted, that is once
  // its text control shows more than its background (or after ten seconds of trying, which
  // a loaded machine may need).
  RECT windowRect = {};
  GetWindowRect(window, &windowRect);
  Capture capture;
  bool captured = false;
  const DWORD captureStart = GetTickCount();
  // Unsigned subtraction gives the right elapsed time even when the tick count wraps to zero in
  // between.
  while (GetTickCount() - captureStart < 10000) {
    Settle(window);
    RedrawWindow(window, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_ERASENOW);
    Settle(window);
    captured = CaptureScreen(windowRect, capture);
    if (captured && textControl != nullptr) {
      RECT textRect = {};
      GetWindowRect(textControl, &textRect);
      // Both rectangles are in screen coordinates. Subtracting the window's corner gives the
      // position inside the capture.
      Capture textPart =
          Crop(capture, textRect.left - windowRect.left, textRect.top - windowRect.top,
               textRect.right - textRect.left, textRect.bottom - textRect.top);
      if (DistinctColours(textPart, 2) >= 2) break;
    } else if (captured) {
      break;
    }
    Sleep(50);
  }
  // Holds for the last attempt. A window whose text area stayed plain for the whole ten seconds is
  // still recorded with what was captured.
  if (captured) {
    shown.screenshotBlank = AllBlack(capture);
    shown.screenshotColours = DistinctColours(capture, 1000);
    if (shown.hasIcon) {
      RECT iconRect = {};
      GetWindowRect(iconSearch.found, &iconRect);
      shown.iconKind =
          IconKind(Crop(capture, iconRect.left - windowRect.left, iconRect.top - windowRect.top,
                        iconRect.right - iconRect.left, iconRect.bottom - iconRect.top));
    }
    if (!setup_.screenshotPath.empty()) {
      // windows_ does not contain this window yet, so its size is this window's index. The append
      // has to stay after this.
      std::string path = NumberedPath(setup_.screenshotPath, windows_.size());
      if (WriteBmp(path, capture)) shown.screenshot = path;
    }
  }
  windows_.push_back(shown);
}

// Inspects windows not seen before and, if asked, dismisses those that are up. Inspection comes
// first because a dismissed window can no longer be read or captured.
void LauncherProcess::Poll(bool dismiss) {
  WindowSearch search{processId_, {}};
  EnumWindows(CollectWindows, reinterpret_cast<LPARAM>(&search));
  for (HWND window : search.found) {
    bool known = false;
    for (HWND seen : seen_) known = known || seen == window;
    if (!known) {
      seen_.push_back(window);
      Inspect(window);
    }
  }
  if (!dismiss) return;
  for (HWND window : search.found) {
    // Each window once, and again only if it is still up a while later.
    DWORD* dismissedAt = nullptr;
    for (auto& entry : dismissedAt_) {
      if (entry.first == window) dismissedAt = &entry.second;
    }
    if (dismissedAt != nullptr && GetTickCount() - *dismissedAt < DismissRetryMs) continue;
    HWND ok = GetDlgItem(window, IDOK);
    DWORD_PTR result = 0;
    // A dialog with an OK button gets a click on it, as from a user. Any other window is asked to
    // close by a posted message, which does not wait for the launcher.
    if (ClassOf(window) == "#32770" && ok != nullptr) {
      SendMessageTimeoutA(ok, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
    } else {
      PostMessageA(window, WM_CLOSE, 0, 0);
    }
    if (dismissedAt != nullptr) {
      *dismissedAt = GetTickCount();
    } else {
      dismissedAt_.emplace_back(window, GetTickCount());
    }
  }
}

// Waits for a window that is first seen during this call and returns the earliest one, leaving it
// open. Windows recorded by earlier calls do not count. It gives up early when the launcher has
// ended.
bool LauncherProcess::WaitForWindow(DWORD timeoutMs, ShownWindow& window) {
  const size_t before = windows_.size();
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < timeoutMs) {
    Poll(false);
    if (windows_.size() > before) {
      window = windows_[before];
      return true;
    }
    if (!Running()) return false;
    Sleep(PollMs);
  }
  return false;
}

// Dismisses windows until the launcher exits, then waits for the programs it started to end too.
// The timeout is checked between rounds, so a slow Inspect can make the call last longer than
// `timeoutMs`.
LaunchOutcome LauncherProcess::Finish(DWORD timeoutMs) {
  LaunchOutcome outcome;
  if (process_ == nullptr) {
    outcome.error = "no launcher was started";
    return outcome;
  }
  const DWORD start = GetTickCount();
  int total = 0;
  int active = 0;
  for (;;) {
    CatchPrograms();
    if (Running()) {
      Poll(true);
    } else if (!QueryJob(total, active) || active == 0) {
      break;
    }
    if (GetTickCount() - start >= timeoutMs) break;
    Sleep(PollMs);
  }
  outcome.exited = !Running();
  if (outcome.exited) GetExitCodeProcess(process_, &outcome.exitCode);
  // The loop does not query the job while the launcher runs, so after a timeout the figures must
  // be read here.
  if (QueryJob(total, active)) {
    // The launcher is itself in the job: with two programs started the total is 3 and this gives
    // 2.
    outcome.processesStarted = total - 1;
    outcome.childrenEnded = active == 0;
  }
  // Comes after the exit state and counts are taken, so that the exit code 1 of a forced end is
  // not reported as the launcher's own.
  if (!outcome.exited || !outcome.childrenEnded) TerminateAll();
  outcome.windows = windows_;
  outcome.programs = programs_;
  outcome.error = error_;
  return outcome;
}

LaunchOutcome RunLauncher(const LaunchSetup& setup, DWORD timeoutMs) {
  LauncherProcess launcher;
  LaunchOutcome outcome;
  if (!launcher.Start(setup, outcome.error)) return outcome;
  return launcher.Finish(timeoutMs);
}

// Expects three lines, in the order of `fields`. Fewer lines fail, possibly with some fields
// already filled, and so does text on a fourth line; a final line break is accepted.
bool ReadRecord(const std::string& path, Record& record) {
  std::ifstream in(path, std::ios::binary);
  if (!in.good()) return false;
  std::string* fields[] = {&record.commandLine, &record.currentDirectory, &record.modulePath};
  for (std::string* field : fields) {
    if (!std::getline(in, *field)) return false;
  }
  std::string rest;
  return !std::getline(in, rest) || rest.empty();
}

void ExpectFailureMessage(const LaunchOutcome& outcome, DWORD exitCode) {
  ASSERT_EQ(outcome.error, "");
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exitCode, exitCode);
  ASSERT_EQ(outcome.windows.size(), 1u) << "exactly one message box";
  const ShownWindow& box = outcome.windows[0];
  EXPECT_EQ(box.className, "#32770");
  EXPECT_EQ(box.caption, "Installer");
  EXPECT_EQ(box.text, FailureText);
  EXPECT_TRUE(box.hasIcon);
  EXPECT_EQ(box.iconKind, "error");
}
