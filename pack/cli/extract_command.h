// stagelift-pack's extract command.
#ifndef STAGELIFT_PACK_EXTRACT_COMMAND_H_
#define STAGELIFT_PACK_EXTRACT_COMMAND_H_

#include "cli/command_line.h"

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

#endif  // STAGELIFT_PACK_EXTRACT_COMMAND_H_
