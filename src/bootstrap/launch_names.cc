/*
 * Joins fixed text and caller strings through ComposeText, which is given the buffer's size. The
 * functions clear the buffer themselves only where they return before that call.
 */
#include "bootstrap/launch_names.h"

#include <string.h>

#include "fs/compose.h"

bool FormatWorkDirectoryPath(const char* tempPath, uint32_t tickCount, char* buffer,
                             const char* name) {
  size_t length = strlen(tempPath);
  if (length == 0 || tempPath[length - 1] != '\\') {
    buffer[0] = '\0';
    return false;
  }
  static const char digits[] = "0123456789abcdef";
  char tick[10];
  // Takes the highest four bits first and keeps leading zeros, so 0x2F becomes "0000002f".
  for (int i = 0; i < 8; ++i) tick[i] = digits[(tickCount >> (28 - 4 * i)) & 0xF];
  tick[8] = '\\';
  tick[9] = '\0';
  return ComposeText(buffer, PathBufferSize, tempPath, name, tick);
}

bool FormatCommandLine(const char* programPath, const char* launcherPath, char* buffer) {
  // Composed apart, then copied in after the quoted program path.
  char parameters[CommandLineBufferSize];
  if (!FormatProgramParameters(launcherPath, parameters)) {
    buffer[0] = '\0';
    return false;
  }
  return ComposeText(buffer, CommandLineBufferSize, "\"", programPath, "\" ", parameters);
}

bool FormatProgramParameters(const char* launcherPath, char* buffer) {
  return ComposeText(buffer, CommandLineBufferSize, "--path=\"", launcherPath, "\"");
}
