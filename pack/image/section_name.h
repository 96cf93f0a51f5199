// A section's name as the packer's messages show it.
#ifndef STAGELIFT_PACK_SECTION_NAME_H_
#define STAGELIFT_PACK_SECTION_NAME_H_

#include <string>

#include "format/pe_image.h"
#include "io/text_encoding.h"

// The name field of `section` up to its first NUL (all 8 bytes when it holds none), as
// Quoted shows it: ".rsrc" with the quotes, control characters escaped.
inline std::string QuotedSectionName(const PeSection& section) {
  size_t length = 0;
  while (length < sizeof section.name && section.name[length] != '\0') ++length;
  return Quoted(std::string(section.name, length));
}

#endif  // STAGELIFT_PACK_SECTION_NAME_H_
