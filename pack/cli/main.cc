// stagelift-pack: makes a self-extracting launcher out of Installer.exe and a vendor's
// files, and lists or verifies what a launcher carries. See pack_tool.h.
#include <string>
#include <vector>

#include "cli/pack_tool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return RunPackTool(args);
}
