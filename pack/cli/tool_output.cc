#include "cli/tool_output.h"

#include <stdio.h>

#include "io/pack_file.h"

namespace {

bool quietRun = false;
bool progressAllowed = true;

}  // namespace

void SetToolOutput(bool quiet, bool progress) {
  quietRun = quiet;
  progressAllowed = progress && !quiet;
}

void Error(const std::string& message) {
  fprintf(stderr, "stagelift-pack: error: %s\n", message.c_str());
}

bool ShowsWarnings() { return !quietRun; }

void Warning(const std::string& message) {
  if (quietRun) return;
  fprintf(stderr, "stagelift-pack: warning: %s\n", message.c_str());
}

std::string Megabytes(uint64_t bytes) {
  char text[32];
  snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

bool ShowsProgress() { return progressAllowed && StandardErrorIsTerminal(); }

ProgressLine::ProgressLine() : shown_(ShowsProgress()) {}

void ProgressLine::Show(const std::string& text) {
  if (!shown_) return;
  // Blanks over the rest of a longer earlier line: no terminal escapes, so a Windows
  // console shows it as well.
  std::string line = "stagelift-pack: " + text;
  size_t length = line.size();
  // After a 30-byte line, a 20-byte one gets 10 blanks. `width_` then becomes 20, not 30, because
  // those blanks have already wiped the rest.
  if (line.size() < width_) line.append(width_ - line.size(), ' ');
  fprintf(stderr, "\r%s", line.c_str());
  fflush(stderr);
  width_ = length;
}

void ProgressLine::Clear() {
  // A zero width means nothing is on screen, so the destructor may call this again after an
  // explicit Clear.
  if (width_ == 0) return;
  fprintf(stderr, "\r%s\r", std::string(width_, ' ').c_str());
  fflush(stderr);
  width_ = 0;
}
