// What an extraction tells the one who watches it, and what it is told back: the bytes
// of the payload's files written so far against the payload's total, and whether the
// user asked it to stop. The progress window (progress_window.h) watches from the main
// thread while the extraction runs on threads of its own; the extraction knows nothing of
// the window, only the two calls below, which it makes at the place where it writes a
// file's bytes. Any extraction, one row at a time or rows side by side on several
// threads, honours the same two calls:
//
//   - before it creates a file: ExtractionCancelRequested(); when true, it makes no file;
//   - after each piece of a file it wrote: ExtractionWrote(bytes of that piece); when
//     false, it stops, deletes that file as a partly written one, starts nothing;
//   - either way it then fails with ERROR_CANCELLED, which the launch sequence takes for
//     the user's cancel (LaunchFailure::Cancelled).
//
// A writer that moves a file in pieces of its own reports each; one that would write a
// whole file in one call cuts it into ExtractionWritePiece pieces while a progress is
// attached, so that the bar moves and a cancel is seen within a piece.
//
// Without an attached ExtractionProgress (a launcher packed without the progress window,
// and every test that attaches none) both calls do nothing and the extraction runs as it
// always has.
#ifndef STAGELIFT_BOOTSTRAP_EXTRACTION_PROGRESS_H_
#define STAGELIFT_BOOTSTRAP_EXTRACTION_PROGRESS_H_

#include <stdint.h>
#include <windows.h>

// How many bytes a file's write moves at most in one call while a progress is attached,
// so that the bar moves within a large file and a cancel is seen within one piece.
constexpr uint32_t ExtractionWritePiece = 1u << 20;

// The shared state: written by the extraction's threads, read by the watcher. Every
// member is read and changed through interlocked calls, so it needs no lock.
class ExtractionProgress {
 public:
  // `total`: the inflated sizes of every row together.
  explicit ExtractionProgress(uint64_t total) : total_(total) {}

  ExtractionProgress(const ExtractionProgress&) = delete;
  ExtractionProgress& operator=(const ExtractionProgress&) = delete;

  uint64_t total() const { return total_; }
  uint64_t written() const;
  // Thousandths of the total written, 0 to 1000; 1000 for a total of 0.
  uint32_t Permille() const;

  void AddWritten(uint64_t bytes);

  // The user's cancel: once asked, it stays asked.
  void RequestCancel();
  bool CancelRequested() const;

 private:
  const uint64_t total_;
  volatile LONG64 written_ = 0;
  volatile LONG cancelled_ = 0;
};

// The extraction's two calls. ExtractionWrote: `bytes` more bytes of a file were written
// (any thread may call it). False when a cancel was asked: the extraction then stops
// writing, deletes the file it was writing, starts nothing, and fails with
// ERROR_CANCELLED as its error. ExtractionCancelRequested: the same question without a
// report, asked before a file is created.
bool ExtractionWrote(uint64_t bytes);
bool ExtractionCancelRequested();
// Whether a progress is attached, so that the writer cuts a file's write into pieces.
bool ExtractionProgressAttached();

// Attaches `progress` for its lifetime: the process's one. The extraction must have ended
// before it goes away.
class ScopedExtractionProgress {
 public:
  explicit ScopedExtractionProgress(ExtractionProgress& progress);
  ~ScopedExtractionProgress();

  ScopedExtractionProgress(const ScopedExtractionProgress&) = delete;
  ScopedExtractionProgress& operator=(const ScopedExtractionProgress&) = delete;

 private:
  ExtractionProgress* previous_;
};

// Tests slow the writes down (a long extraction without a large payload): `hook` runs on
// the writing thread after each report. A null hook is none.
using ExtractionWriteHook = void (*)(uint64_t bytes);
class ScopedExtractionWriteHookForTesting {
 public:
  explicit ScopedExtractionWriteHookForTesting(ExtractionWriteHook hook);
  ~ScopedExtractionWriteHookForTesting();

  ScopedExtractionWriteHookForTesting(const ScopedExtractionWriteHookForTesting&) = delete;
  ScopedExtractionWriteHookForTesting& operator=(const ScopedExtractionWriteHookForTesting&) =
      delete;

 private:
  ExtractionWriteHook previous_;
};

#endif  // STAGELIFT_BOOTSTRAP_EXTRACTION_PROGRESS_H_
