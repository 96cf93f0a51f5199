/*
 * Parses the arguments into one Command, then hands it to the handler for its kind, whose return
 * value becomes the exit status. A parse failure ends the run with ExitUsage before any handler is
 * called.
 */
#include "cli/pack_tool.h"

#include <stdio.h>

#include <new>

#include "cli/command_line.h"
#include "cli/extract_command.h"
#include "cli/inspect_commands.h"
#include "cli/pack_command.h"
#include "cli/tool_output.h"

int RunPackTool(const std::vector<std::string>& args) {
  Command command;
  std::string error;
  if (!ParseCommandLine(args, command, error)) {
    Error(error);
    return ExitUsage;
  }
  SetToolOutput(command.quiet, command.progress);
  try {
    switch (command.kind) {
      case CommandKind::Help: {
        std::string usage = command.helpTopic.empty() ? Usage() : CommandUsage(command.helpTopic);
        if (!command.quiet) fputs(usage.c_str(), stdout);
        return ExitSuccess;
      }
      case CommandKind::Version:
        if (!command.quiet) fputs(VersionText, stdout);
        return ExitSuccess;
      case CommandKind::List:
        return RunList(command);
      case CommandKind::Verify:
        return RunVerify(command);
      case CommandKind::Extract:
        return RunExtract(command);
      case CommandKind::Pack:
        return RunPack(command);
    }
  } catch (const std::bad_alloc&) {
    Error("out of memory");
  }
  // Only bad_alloc is turned into a message here and falls through to this failure status; other
  // exceptions pass on to the caller.
  return ExitFailure;
}
