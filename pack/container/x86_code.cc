#include "container/x86_code.h"

#include <string.h>

#include "format/little_endian.h"
#include "format/pe_image.h"

namespace {

constexpr uint16_t MachineI386 = 0x014C;
constexpr uint16_t MachineAmd64 = 0x8664;
constexpr uint16_t ElfMachine386 = 3;
constexpr uint16_t ElfMachineX8664 = 62;

bool StartsWith(const unsigned char* head, size_t size, const char* magic, size_t length) {
  return size >= length && memcmp(head, magic, length) == 0;
}

}  // namespace

bool IsX86Code(const unsigned char* head, size_t size) {
  PeHeaders headers;
  if (ParsePeHeaders(head, size, headers)) {
    return headers.machine == MachineI386 || headers.machine == MachineAmd64;
  }
  if (StartsWith(head, size,
                 "\x7F"
                 "ELF",
                 4)) {
    // e_machine follows the 16 bytes of e_ident and the 2 of e_type; a big-endian ELF
    // file is for no x86 machine.
    if (size < 20 || head[5] != 1) return false;
    uint16_t machine = LoadU16(head + 18);
    return machine == ElfMachine386 || machine == ElfMachineX8664;
  }
  if (StartsWith(head, size, "!<arch>\n", 8)) return true;
  // A COFF object begins with its machine; its section count and time stamp follow,
  // so nothing else fits a check this cheap.
  if (size >= 20) {
    uint16_t machine = LoadU16(head);
    return machine == MachineI386 || machine == MachineAmd64;
  }
  return false;
}
