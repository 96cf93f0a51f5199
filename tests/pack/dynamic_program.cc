// A program linked as the toolchain links by default, without -static: it imports the
// compiler's C++ runtime and its support library, which no Windows has.
#include <iostream>

int main() {
  std::cout << "started\n";
  return 0;
}
