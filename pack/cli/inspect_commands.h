// stagelift-pack's list and verify commands.
#ifndef STAGELIFT_PACK_INSPECT_COMMANDS_H_
#define STAGELIFT_PACK_INSPECT_COMMANDS_H_

#include "cli/command_line.h"

// Prints the rows of the payload of command.launcher.
int RunList(const Command& command);

// Reads the payload of command.launcher as the launcher does and inflates every row;
// names the first bad row and returns ExitFailure when anything is wrong.
int RunVerify(const Command& command);

#endif  // STAGELIFT_PACK_INSPECT_COMMANDS_H_
