// .xz streams for tests, made with liblzma's own encoders block by block, as the packer
// writes them unless a test asks for another form: CRC64, both sizes in every block
// header, each block's dictionary capped by its size.
#ifndef STAGELIFT_TESTS_SUPPORT_XZ_BYTES_H_
#define STAGELIFT_TESTS_SUPPORT_XZ_BYTES_H_

#include <stddef.h>
#include <stdint.h>

#include "support/bytes.h"

struct XzOptions {
  size_t blockSize = 1 << 20;
  bool x86 = false;
  uint32_t x86StartOffset = 0;  // other than 0: the x86 filter's properties name it
  int check = 0x04;             // an lzma_check: CRC64
  uint32_t dictionarySize = 0;  // 0: XzDictionaryCap of each block's size
  uint32_t preset = 6;
  // What each block header states: its sizes, and a dictionary claim other than the
  // encoder's (0: the encoder's; the data is the same, valid for any larger claim).
  bool statesCompressedSize = true;
  bool statesUncompressedSize = true;
  uint32_t claimedDictionary = 0;
};

// One .xz stream of `data`, cut into blocks of `options.blockSize` bytes (the last one
// shorter); no blocks at all for empty data.
Bytes XzCompress(const Bytes& data, const XzOptions& options = XzOptions());

// Where the index of an .xz stream lies, as its footer says.
size_t XzIndexOffset(const Bytes& stream);

// The CRC32 of `size` bytes, as the .xz format's headers, index and footer carry it.
uint32_t Crc32Of(const unsigned char* bytes, size_t size);

// Writes the CRC32 of the `size` - 4 bytes at `offset` into the 4 bytes after them, so a
// test can change a header's field and still pass the header's own check.
void ResealCrc32(Bytes& bytes, size_t offset, size_t size);

#endif  // STAGELIFT_TESTS_SUPPORT_XZ_BYTES_H_
