// What stagelift-pack prints to standard error: errors, warnings and a progress line
// that is shown only on a terminal. Shared by every command.
#ifndef STAGELIFT_PACK_TOOL_OUTPUT_H_
#define STAGELIFT_PACK_TOOL_OUTPUT_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "io/text_encoding.h"  // Quoted and PrintableText, for every message

// "stagelift-pack: error: MESSAGE" and "stagelift-pack: warning: MESSAGE", one line each.
void Error(const std::string& message);
void Warning(const std::string& message);

// A byte count in megabytes with one decimal ("12.3 MB").
std::string Megabytes(uint64_t bytes);

// A progress line on standard error, rewritten in place; shown only on a terminal.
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
