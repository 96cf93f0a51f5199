// Which files get the x86 filter in front of LZMA2: those that hold x86 machine code, as
// their first bytes tell. The filter turns the relative addresses of x86 calls and jumps
// into absolute ones, which repeat and so compress better; in other data it finds
// nothing to gain, or changes bytes that only looked like a call.
#ifndef STAGELIFT_PACK_X86_CODE_H_
#define STAGELIFT_PACK_X86_CODE_H_

#include <stddef.h>

// How many of a file's first bytes IsX86Code looks at at most.
constexpr size_t X86CodeHeadSize = 4096;

// Whether a file that begins with the `size` bytes at `head` holds x86 or x86-64 code: a
// PE image (Windows programs and libraries) or an ELF file for either machine, a COFF
// object for either, or an ar archive (static libraries, whose members are objects).
// False for anything else, a file of no bytes included.
bool IsX86Code(const unsigned char* head, size_t size);

#endif  // STAGELIFT_PACK_X86_CODE_H_
