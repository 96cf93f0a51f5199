// The names the launcher composes: its work directory's path and the command line of
// the program it starts. Both are written into fixed buffers and are never cut short:
// a path that were truncated would name another directory, so a result that does not
// fit is a failure.
#ifndef STAGELIFT_BOOTSTRAP_LAUNCH_NAMES_H_
#define STAGELIFT_BOOTSTRAP_LAUNCH_NAMES_H_

#include <stddef.h>
#include <stdint.h>

constexpr size_t CommandLineBufferSize = 1024;

// The launcher's own start of the work directory's name.
constexpr char DefaultWorkDirectoryName[] = "Quenvarl Installer Bootstrap - ";

// Writes "<tempPath><name><tick as 8 lowercase hex digits>\\" into `buffer` of
// PathBufferSize (260) bytes. `tempPath` must end in a backslash. False when it does
// not, or when the result would exceed 259 characters (with the launcher's own name, a
// temporary folder of more than 219 characters); `buffer` then holds "".
bool FormatWorkDirectoryPath(const char* tempPath, uint32_t tickCount, char* buffer,
                             const char* name = DefaultWorkDirectoryName);

// Writes "\"<programPath>\" --path=\"<launcherPath>\"" into `buffer` of
// CommandLineBufferSize bytes. False when it would not fit; `buffer` then holds "".
bool FormatCommandLine(const char* programPath, const char* launcherPath, char* buffer);

// Writes "--path=\"<launcherPath>\"", the parameters that follow the program in that
// command line, into `buffer` of CommandLineBufferSize bytes. False when it would not fit;
// `buffer` then holds "".
bool FormatProgramParameters(const char* launcherPath, char* buffer);

#endif  // STAGELIFT_BOOTSTRAP_LAUNCH_NAMES_H_
