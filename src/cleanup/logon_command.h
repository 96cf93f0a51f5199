// The command that removes a work directory at the user's next logon, for the per-user
// list of commands that the system runs once when the user logs on, and the name of its
// value there. Both are UTF-16 (the list's own encoding), so that a path with letters
// outside the ANSI code page reaches the list unchanged; the caller converts from the
// narrow path.
//
// The command reads
//   "<system directory>\cmd.exe" /d /v:off /c rd /s /q "<directory>"
// with the directory's closing backslash dropped. The command interpreter's own removal
// takes a junction or symbolic link inside the tree, or in the place of the directory
// itself, as a link and removes it without walking into it. /d keeps any AutoRun command
// out, /v:off keeps "!" literal whatever the user's settings say.
//
// The interpreter parses what follows /c, so a path is taken only when no character of it
// can change that parse: inside double quotes "&", "^", "(", ")", "!" (delayed expansion
// off) and blanks are plain characters, but "%" is expanded even there and a '"' would end
// the quoted text, so a path holding either is refused, as is anything else that a path
// from the system never holds or that the removal could read as another directory:
// control characters, "*", "?", "<", ">", "|", "/", a ':' past the drive, an empty
// component, and a component ending in '.' or ' ' (the system drops those, so "x\.." or
// "x." would name another directory). Only an absolute path on a drive with at least one
// component below the drive's root is taken: a bare "C:" would name that drive's current
// directory.
#ifndef STAGELIFT_CLEANUP_LOGON_COMMAND_H_
#define STAGELIFT_CLEANUP_LOGON_COMMAND_H_

#include <stddef.h>

// The longest command, in UTF-16 code units. The list takes commands of at most 260
// characters; with its terminator this one fits in 260, so that a reader with a
// 260-character buffer cannot cut it short (a command cut before its closing quote would
// remove a shorter path: a parent of the directory).
constexpr size_t LogonCommandMaxLength = 259;
constexpr size_t LogonCommandBufferSize = LogonCommandMaxLength + 1;

// Builds the command that removes `directory` (full path, the closing backslash optional)
// with the interpreter in `systemDirectory` (full path, no closing backslash needed) into
// `command` of LogonCommandBufferSize units, terminated. False when either path is refused
// (see above) or the command would exceed LogonCommandMaxLength: `command` then holds ""
// and nothing may be recorded.
bool BuildLogonRemovalCommand(const char16_t* systemDirectory, const char16_t* directory,
                              char16_t* command);

// The value's name: the directory's full path, without its closing backslash, so that
// two directories never share a value (two runs of one user in two temporary folders,
// such as the per-session folders of a remote desktop, can read the same tick count and
// give their directories the same last part). It starts with the drive letter, never
// with the '!' or '*' that would change how the list treats the value. The path is
// taken by the command's rules above. Written into `name` of `capacity` units,
// terminated. False when the path is refused or does not fit: `name` then holds ""
// (when `capacity` is not 0).
bool GetLogonValueName(const char16_t* directory, char16_t* name, size_t capacity);

#endif  // STAGELIFT_CLEANUP_LOGON_COMMAND_H_
