#include "bootstrap/progress_window.h"

#include <commctrl.h>

#include "bootstrap/vendor_resource.h"
#include "bootstrap/window_station.h"
#include "format/vendor_texts.h"
#include "fs/system_library.h"

namespace {

const wchar_t ClassName[] = L"StageliftProgress";
const wchar_t OwnTitle[] = L"Installer";
const wchar_t OwnText[] = L"Preparing the installation\x2026";
const wchar_t CancelText[] = L"Cancel";
// The text's id is a message box's (IDC_STATIC), as tools that read boxes expect.
constexpr int TextId = 0xFFFF;
constexpr int BarId = 101;
// How often the bar is brought up to date, in milliseconds.
constexpr DWORD RefreshMs = 100;
// The bar's range: thousandths of the total.
constexpr int BarRange = 1000;
// The text's height at most, in lines; a longer text is cut there.
constexpr int TextLinesLimit = 8;

// The calls the window makes, from the three libraries loaded for it.
struct WindowCalls {
  decltype(&RegisterClassExW) registerClass;
  decltype(&UnregisterClassW) unregisterClass;
  decltype(&CreateWindowExW) createWindow;
  decltype(&DestroyWindow) destroyWindow;
  decltype(&DefWindowProcW) defWindowProc;
  decltype(&ShowWindow) showWindow;
  decltype(&SetForegroundWindow) setForegroundWindow;
  decltype(&SetFocus) setFocus;
  decltype(&PeekMessageW) peekMessage;
  decltype(&TranslateMessage) translateMessage;
  decltype(&DispatchMessageW) dispatchMessage;
  decltype(&MsgWaitForMultipleObjects) msgWait;
  decltype(&SendMessageW) sendMessage;
  decltype(&SystemParametersInfoW) systemParametersInfo;
  decltype(&AdjustWindowRectEx) adjustWindowRect;
  decltype(&GetDC) getDc;
  decltype(&ReleaseDC) releaseDc;
  decltype(&DrawTextW) drawText;
  decltype(&LoadCursorW) loadCursor;
  decltype(&GetSysColorBrush) getSysColorBrush;
  decltype(&CreateFontIndirectW) createFont;
  decltype(&DeleteObject) deleteObject;
  decltype(&SelectObject) selectObject;
  decltype(&GetDeviceCaps) getDeviceCaps;
  decltype(&InitCommonControlsEx) initCommonControls;

  bool Find(const SystemLibrary& user, const SystemLibrary& gdi, const SystemLibrary& controls) {
    return user.Find("RegisterClassExW", registerClass) &&
           user.Find("UnregisterClassW", unregisterClass) &&
           user.Find("CreateWindowExW", createWindow) &&
           user.Find("DestroyWindow", destroyWindow) &&
           user.Find("DefWindowProcW", defWindowProc) && user.Find("ShowWindow", showWindow) &&
           user.Find("SetForegroundWindow", setForegroundWindow) &&
           user.Find("SetFocus", setFocus) && user.Find("PeekMessageW", peekMessage) &&
           user.Find("TranslateMessage", translateMessage) &&
           user.Find("DispatchMessageW", dispatchMessage) &&
           user.Find("MsgWaitForMultipleObjects", msgWait) &&
           user.Find("SendMessageW", sendMessage) &&
           user.Find("SystemParametersInfoW", systemParametersInfo) &&
           user.Find("AdjustWindowRectEx", adjustWindowRect) && user.Find("GetDC", getDc) &&
           user.Find("ReleaseDC", releaseDc) && user.Find("DrawTextW", drawText) &&
           user.Find("LoadCursorW", loadCursor) &&
           user.Find("GetSysColorBrush", getSysColorBrush) &&
           gdi.Find("CreateFontIndirectW", createFont) && gdi.Find("DeleteObject", deleteObject) &&
           gdi.Find("SelectObject", selectObject) && gdi.Find("GetDeviceCaps", getDeviceCaps) &&
           controls.Find("InitCommonControlsEx", initCommonControls);
  }
};

// What the window procedure reaches: the window is the process's only one.
const WindowCalls* calls = nullptr;
ExtractionProgress* watched = nullptr;

// The user's cancel: the extraction is asked to stop and the window goes out of sight at
// once; it is destroyed when the extraction has ended.
void Cancel(HWND window) {
  watched->RequestCancel();
  calls->showWindow(window, SW_HIDE);
}

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wParam) == IDCANCEL) Cancel(window);
      return 0;
    case WM_CLOSE:
      Cancel(window);
      return 0;
    default:
      return calls->defWindowProc(window, message, wParam, lParam);
  }
}

// Pixels for `units` at `dpi` dots per inch, a unit being a pixel at 96.
int Scale(int units, int dpi) { return MulDiv(units, dpi, 96); }

// The window and its controls, destroyed with it.
class Window {
 public:
  explicit Window(const WindowCalls& calls) : calls_(calls) {}
  ~Window() {
    if (window_ != nullptr) calls_.destroyWindow(window_);
    if (registered_) calls_.unregisterClass(ClassName, instance_);
    if (font_ != nullptr) calls_.deleteObject(font_);
  }

  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  bool Open(const wchar_t* title, const wchar_t* text);
  void ShowProgress(uint32_t permille);
  HWND handle() const { return window_; }

 private:
  HWND Control(const wchar_t* className, const wchar_t* text, DWORD style, int id,
               const RECT& place);

  const WindowCalls& calls_;
  HINSTANCE instance_ = GetModuleHandleW(nullptr);
  bool registered_ = false;
  HFONT font_ = nullptr;
  HWND window_ = nullptr;
  HWND bar_ = nullptr;
  int shown_ = -1;
};

HWND Window::Control(const wchar_t* className, const wchar_t* text, DWORD style, int id,
                     const RECT& place) {
  HWND control =
      calls_.createWindow(0, className, text, WS_CHILD | WS_VISIBLE | style, place.left, place.top,
                          place.right - place.left, place.bottom - place.top, window_,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
  if (control != nullptr && font_ != nullptr) {
    calls_.sendMessage(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  }
  return control;
}

bool Window::Open(const wchar_t* title, const wchar_t* text) {
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
  if (!calls_.initCommonControls(&controls)) return false;
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = WindowProcedure;
  windowClass.hInstance = instance_;
  windowClass.hCursor = calls_.loadCursor(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  windowClass.hbrBackground = calls_.getSysColorBrush(COLOR_BTNFACE);
  windowClass.lpszClassName = ClassName;
  registered_ = calls_.registerClass(&windowClass) != 0;
  if (!registered_) return false;

  // The system's DPI and message font: the process is DPI-aware, so the system gives the
  // font at that DPI and every other size is scaled to it here.
  HDC screen = calls_.getDc(nullptr);
  if (screen == nullptr) return false;
  const int dpi = calls_.getDeviceCaps(screen, LOGPIXELSY);
  NONCLIENTMETRICSW metrics = {};
  metrics.cbSize = sizeof metrics;
  if (calls_.systemParametersInfo(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    font_ = calls_.createFont(&metrics.lfMessageFont);
  }
  const int margin = Scale(11, dpi);
  const int width = Scale(360, dpi);
  const int textWidth = width - 2 * margin;
  HGDIOBJ before = font_ != nullptr ? calls_.selectObject(screen, font_) : nullptr;
  RECT line = {0, 0, textWidth, 0};
  calls_.drawText(screen, L"Ag", -1, &line, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  RECT measured = {0, 0, textWidth, 0};
  calls_.drawText(screen, text, -1, &measured,
                  DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
  if (before != nullptr) calls_.selectObject(screen, before);
  calls_.releaseDc(nullptr, screen);
  const int lineHeight = line.bottom > 0 ? line.bottom : Scale(15, dpi);
  int textHeight = measured.bottom > lineHeight ? measured.bottom : lineHeight;
  if (textHeight > TextLinesLimit * lineHeight) textHeight = TextLinesLimit * lineHeight;

  const RECT textPlace = {margin, margin, margin + textWidth, margin + textHeight};
  const int barTop = textPlace.bottom + Scale(7, dpi);
  const RECT barPlace = {margin, barTop, margin + textWidth, barTop + Scale(15, dpi)};
  const int buttonTop = barPlace.bottom + Scale(11, dpi);
  const RECT buttonPlace = {margin + textWidth - Scale(75, dpi), buttonTop, margin + textWidth,
                            buttonTop + Scale(23, dpi)};
  RECT outer = {0, 0, width, buttonPlace.bottom + margin};
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  const DWORD extendedStyle = WS_EX_DLGMODALFRAME | WS_EX_APPWINDOW;
  calls_.adjustWindowRect(&outer, style, FALSE, extendedStyle);
  const int outerWidth = outer.right - outer.left;
  const int outerHeight = outer.bottom - outer.top;
  // Centred on the primary monitor's work area (the screen without the taskbar).
  RECT work = {0, 0, outerWidth, outerHeight};
  calls_.systemParametersInfo(SPI_GETWORKAREA, 0, &work, 0);
  const int left = work.left + (work.right - work.left - outerWidth) / 2;
  const int top = work.top + (work.bottom - work.top - outerHeight) / 2;

  window_ = calls_.createWindow(extendedStyle, ClassName, title, style, left, top, outerWidth,
                                outerHeight, nullptr, nullptr, instance_, nullptr);
  if (window_ == nullptr) return false;
  // In reading order, which a screen reader follows: the text, which also names the
  // bar, then the bar, then the button.
  HWND label = Control(L"STATIC", text, SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL, TextId, textPlace);
  bar_ = Control(PROGRESS_CLASSW, text, 0, BarId, barPlace);
  HWND button =
      Control(L"BUTTON", CancelText, WS_TABSTOP | BS_DEFPUSHBUTTON, IDCANCEL, buttonPlace);
  if (label == nullptr || bar_ == nullptr || button == nullptr) return false;
  calls_.sendMessage(bar_, PBM_SETRANGE32, 0, BarRange);
  calls_.showWindow(window_, SW_SHOWNORMAL);
  calls_.setForegroundWindow(window_);
  calls_.setFocus(button);
  return true;
}

void Window::ShowProgress(uint32_t permille) {
  if (static_cast<int>(permille) == shown_) return;
  shown_ = static_cast<int>(permille);
  calls_.sendMessage(bar_, PBM_SETPOS, permille, 0);
}

// Keeps the window answering until `extraction` has ended.
void RunWindow(const WindowCalls& found, Window& window, HANDLE extraction,
               ExtractionProgress& progress) {
  window.ShowProgress(progress.Permille());
  for (;;) {
    const DWORD woken = found.msgWait(1, &extraction, FALSE, RefreshMs, QS_ALLINPUT);
    if (woken == WAIT_OBJECT_0 || woken == WAIT_FAILED) break;
    MSG message;
    while (found.peekMessage(&message, nullptr, 0, 0, PM_REMOVE)) {
      // Esc and Enter cancel, whichever control has the focus.
      if (message.message == WM_KEYDOWN &&
          (message.wParam == VK_ESCAPE || message.wParam == VK_RETURN)) {
        Cancel(window.handle());
        continue;
      }
      found.translateMessage(&message);
      found.dispatchMessage(&message);
    }
    window.ShowProgress(progress.Permille());
  }
}

// `text` (UTF-8, or null) in `buffer`, or `own` when it is null or cannot be converted.
const wchar_t* WideOr(const char* text, wchar_t* buffer, size_t capacity, const wchar_t* own) {
  return text != nullptr && Utf8ToWide(text, buffer, capacity) ? buffer : own;
}

}  // namespace

void WatchExtraction(HANDLE extraction, ExtractionProgress& progress,
                     const ProgressWindowTexts& texts, bool mayShow) {
  if (WaitForSingleObject(extraction, ProgressWindowDelayMs) != WAIT_TIMEOUT || !mayShow) {
    WaitForSingleObject(extraction, INFINITE);
    return;
  }
  {
    SystemLibrary user;
    SystemLibrary gdi;
    SystemLibrary controls;
    WindowCalls found;
    if (user.Load("user32.dll") && FailureBoxCanBeSeen(user) && gdi.Load("gdi32.dll") &&
        controls.Load("comctl32.dll") && found.Find(user, gdi, controls)) {
      wchar_t title[VendorCaptionLimit + 1];
      wchar_t text[VendorMessageLimit + 1];
      calls = &found;
      watched = &progress;
      Window window(found);
      if (window.Open(WideOr(texts.title, title, VendorCaptionLimit + 1, OwnTitle),
                      WideOr(texts.text, text, VendorMessageLimit + 1, OwnText))) {
        RunWindow(found, window, extraction, progress);
      }
    }
    calls = nullptr;
    watched = nullptr;
  }
  WaitForSingleObject(extraction, INFINITE);
}
