// stagelift-pack's commands: pack, list, verify and extract.
#ifndef STAGELIFT_PACK_PACK_TOOL_H_
#define STAGELIFT_PACK_PACK_TOOL_H_

#include <string>
#include <vector>

#include "cli/command_line.h"

// Exit statuses of the tool.
constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 1;  // a refusal, a bad payload, an I/O failure
constexpr int ExitUsage = 2;    // a command line that does not parse

// Writes command.output from command.launcher and command.inputs. Every check that can
// be made before compressing is made first; nothing is written to command.output unless
// the whole launcher is complete, and a failure removes the temporary file. Messages go
// to standard error, a progress line only when it is a terminal.
int RunPack(const Command& command);

// Prints the rows of the payload of command.launcher.
int RunList(const Command& command);

// Reads the payload of command.launcher as the launcher does and inflates every row;
// names the first bad row and returns ExitFailure when anything is wrong.
int RunVerify(const Command& command);

// Writes the stored files of command.launcher (every one, or those of command.names,
// letter case ignored) into command.directory, made when missing, byte for byte as the
// launcher would, read and inflated through the launcher's reader. Refuses with
// ExitFailure before anything is written when a row's name breaks the packer's rules or
// two names differ only in case, when a name asked for is not stored, or when a file to
// write exists in the directory (unless command.force, which replaces files and links by
// renaming, never writing through a link; a directory is never replaced), and when the
// file's certificate table is one that verify refuses, such as a table followed by a
// payload appended after signing (unless command.extractUnsignedPayload, which warns
// and goes on). A row that
// fails to inflate stops it with ExitFailure; the files written before it stay and the
// message names them. One line per file on standard output unless command.quiet.
int RunExtract(const Command& command);

// Parses `args` (without the program's name) and runs the command.
int RunPackTool(const std::vector<std::string>& args);

#endif  // STAGELIFT_PACK_PACK_TOOL_H_
