// The progress window of a launcher packed with it (VendorOptionProgress): shown while a
// long extraction runs, so that a user who waits for a large payload sees that something
// happens and can cancel it. It holds the vendor's caption as its title, a line of text,
// a bar of the bytes written against the payload's total, and a Cancel button; standard
// controls with their texts, so that a screen reader reads them, and the keyboard's Esc
// and Enter cancel. It is centred on the primary monitor's work area and sized for the
// system's DPI.
//
// USER32, GDI32 and comctl32 (for the classic progress bar: the launcher's manifest asks
// for no common controls 6, whose themes load further libraries by name) are loaded from
// the system folder only, and only once the window is about to be shown: a short
// extraction loads none of them.
#ifndef STAGELIFT_BOOTSTRAP_PROGRESS_WINDOW_H_
#define STAGELIFT_BOOTSTRAP_PROGRESS_WINDOW_H_

#include <windows.h>

#include "bootstrap/extraction_progress.h"

// How long an extraction runs before the window is shown, in milliseconds.
constexpr DWORD ProgressWindowDelayMs = 500;

// The window's texts as UTF-8; null, or one that cannot be converted, is the launcher's
// own: the title "Installer", the text "Preparing the installation…".
struct ProgressWindowTexts {
  const char* title = nullptr;
  const char* text = nullptr;
};

// Waits on the calling thread, the launcher's main thread, for the thread `extraction`
// to end. When it still runs after ProgressWindowDelayMs, `mayShow` holds (no silent
// switch was given) and a box could be seen (FailureBoxCanBeSeen: not in session 0, on
// a window station a user sees), the window is shown and kept answering until
// the extraction ends; the Cancel button, Esc, Enter and closing the window ask the
// extraction to stop (ExtractionProgress::RequestCancel) and hide the window at once. The
// window is gone when this returns. When a library or the window cannot be had, it only
// waits.
void WatchExtraction(HANDLE extraction, ExtractionProgress& progress,
                     const ProgressWindowTexts& texts, bool mayShow);

#endif  // STAGELIFT_BOOTSTRAP_PROGRESS_WINDOW_H_
