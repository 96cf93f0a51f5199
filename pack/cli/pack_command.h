// stagelift-pack's pack command.
#ifndef STAGELIFT_PACK_PACK_COMMAND_H_
#define STAGELIFT_PACK_PACK_COMMAND_H_

#include "cli/command_line.h"

// Writes command.output from command.launcher and command.inputs. Every check that can
// be made before compressing is made first; nothing is written to command.output unless
// the whole launcher is complete, and a failure removes the temporary file. Messages go
// to standard error, a progress line only when it is a terminal.
int RunPack(const Command& command);

#endif  // STAGELIFT_PACK_PACK_COMMAND_H_
