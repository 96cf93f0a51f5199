// What stagelift-pack prints to standard error: errors, warnings and a progress line
// that is shown only on a terminal. Shared by every command.
#ifndef STAGELIFT_PACK_TOOL_OUTPUT_H_
#define STAGELIFT_PACK_TOOL_OUTPUT_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "io/text_encoding.h"  // Quoted and PrintableText, for every message

// What a run prints beside its errors, set once from its command line: `quiet`, nothing
// but errors (no warning, progress line or summary); `progress` false, no progress line
// (nor the summary that follows one) even on a terminal.
void SetToolOutput(bool quiet, bool progress);

// Whether this run shows a progress line and the summary after it: standard error is a
// terminal and SetToolOutput allows it.
bool ShowsProgress();

// Whether this run prints warnings: it is not quiet. A caller with many warnings to word
// asks first.
bool ShowsWarnings();

// Exit statuses of the tool.
constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 1;  // a refusal, a bad payload, an I/O failure
constexpr int ExitUsage = 2;    // a command line that does not parse

// "stagelift-pack: error: MESSAGE" and "stagelift-pack: warning: MESSAGE", one line each;
// a warning only when the run is not quiet.
void Error(const std::string& message);
void Warning(const std::string& message);

// A byte count in megabytes with one decimal ("12.3 MB").
std::string Megabytes(uint64_t bytes);

// A progress line on standard error, rewritten in place; shown only on a terminal, and
// only when SetToolOutput allows it.
class ProgressLine {
 public:
  ProgressLine();
  ~ProgressLine() { Clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool shown() const { return shown_; }

  // Replaces the line with "stagelift-pack: TEXT"; nothing when not shown.
  void Show(const std::string& text);

  // Blanks the line out, so that a message can follow on a clean line.
  void Clear();

 private:
  bool shown_;
  size_t width_ = 0;
};

#endif  // STAGELIFT_PACK_TOOL_OUTPUT_H_
