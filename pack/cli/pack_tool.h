// stagelift-pack's entry: the command line parsed, and the command it names run.
#ifndef STAGELIFT_PACK_PACK_TOOL_H_
#define STAGELIFT_PACK_PACK_TOOL_H_

#include <string>
#include <vector>

// Parses `args` (without the program's name) and runs the command.
int RunPackTool(const std::vector<std::string>& args);

#endif  // STAGELIFT_PACK_PACK_TOOL_H_
