// A program linked as the toolchain links by default, without -static: it imports the
// compiler's C++ runtime and its support library, which no Windows has. Started, it
// writes started.txt into its current directory.
#include <fstream>

int main() {
  std::ofstream("started.txt") << "started\n";
  return 0;
}
