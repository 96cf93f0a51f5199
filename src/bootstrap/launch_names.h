// The names the launcher composes: its work directory's path and the command line of
// the program it starts. Both are written into fixed buffers and are never cut short:
// a path that were truncated would name another directory, and a command line cut short
// would hand the program other switches, so a result that does not fit is a failure.
#ifndef STAGELIFT_BOOTSTRAP_LAUNCH_NAMES_H_
#define STAGELIFT_BOOTSTRAP_LAUNCH_NAMES_H_

#include <stddef.h>
#include <stdint.h>

// The launcher's own start of the work directory's name.
constexpr char DefaultWorkDirectoryName[] = "Quenvarl Installer Bootstrap - ";

// Writes "<tempPath><name><tick as 8 lowercase hex digits>\\" into `buffer` of
// PathBufferSize (260) bytes. `tempPath` must end in a backslash. False when it does
// not, or when the result would exceed 259 characters (with the launcher's own name, a
// temporary folder of more than 219 characters); `buffer` then holds "".
bool FormatWorkDirectoryPath(const char* tempPath, uint32_t tickCount, char* buffer,
                             const char* name = DefaultWorkDirectoryName);

// The longest command line that CreateProcessW takes, in UTF-16 units with its
// terminator: at most 32,766 characters.
constexpr size_t CommandLineCapacity = 32767;

// The launcher's own arguments in its command line `commandLine` (terminated), as they
// were given: what follows the program name by Windows' rule for the first argument (a
// name that starts with '"' runs to the next '"', or to the end when there is none; any
// other runs up to the first space or tab) and the spaces and tabs after it. Points into
// `commandLine`, at its terminator when there are no arguments. Nothing past the
// terminator is read.
const char16_t* FindArgumentTail(const char16_t* commandLine);

// Writes the program's command line "\"<programPath>\" --path=\"<launcherPath>\"" into
// `buffer` of `capacity` units, terminated; when `arguments` is neither null nor empty, one
// space and `arguments` as they stand follow. `parametersStart` is then the index of
// "--path", where the parameters begin that the shell is given beside the program for the
// elevated start, so that both starts pass the same text. False when the line would need
// more than `capacity` units (terminator included): `buffer` then holds "" (when
// `capacity` is not 0) and `parametersStart` is 0.
bool ComposeProgramCommandLine(const char16_t* programPath, const char16_t* launcherPath,
                               const char16_t* arguments, char16_t* buffer, size_t capacity,
                               size_t& parametersStart);

// The command line that installs the stored Windows Installer package `packagePath`
// through the system's `msiexecPath`, written as ComposeProgramCommandLine writes a
// program's: "\"<msiexecPath>\" /i \"<packagePath>\" SETUPEXEDIR=\"<folder>\"
// SETUPEXENAME=\"<file name>\"", where the folder is `launcherPath` up to its last '\\'
// (without it) and the file name what follows it, so that the package finds the files
// beside the launcher as it would beside a setup program; when `arguments` is neither
// null nor empty, one space and `arguments` as they stand follow. `parametersStart` is
// the index of "/i". False, as ComposeProgramCommandLine, when it does not fit.
bool ComposeMsiCommandLine(const char16_t* msiexecPath, const char16_t* packagePath,
                           const char16_t* launcherPath, const char16_t* arguments,
                           char16_t* buffer, size_t capacity, size_t& parametersStart);

#endif  // STAGELIFT_BOOTSTRAP_LAUNCH_NAMES_H_
