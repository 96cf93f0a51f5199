/*
 * Refuses names that Windows would reject or silently change, testing each byte and then the last
 * one, and describes the first problem found in `error`.
 */
#include "payload_layout.h"

#include <string.h>

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

bool CheckWindowsFileName(const std::string& name, std::string& error) {
  for (char c : name) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 32 || strchr("<>\"|?*", c) != nullptr) {
      error = "name " + Quoted(name) +
              ": Windows does not allow control characters or any of < > \" | ? * in file "
              "names";
      return false;
    }
  }
  // The name must not be empty here, because back() needs a character.
  char last = name.back();
  if (last == ' ' || last == '.') {
    error = "name " + Quoted(name) +
            ": Windows drops a trailing space or dot, so the file would be extracted under "
            "another name";
    return false;
  }
  return true;
}
