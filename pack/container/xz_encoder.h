// The packer's .xz streams, in the form format/xz_stream.h describes: one per stored
// file, made of blocks that the workers encode side by side with liblzma and that the
// writer joins in order: the stream header (CRC64), one block for every pieceSize bytes
// of the file (the last shorter; a file of no bytes has none), the index and the footer.
// A block is encoded on its own, without the bytes before it, so the bytes depend only
// on the data, the level, the x86 choice, the block size and liblzma's version.
#ifndef STAGELIFT_PACK_XZ_ENCODER_H_
#define STAGELIFT_PACK_XZ_ENCODER_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "format/xz_stream.h"

// xz's presets: 0 is the fastest, 9 the smallest.
constexpr int XzLowestLevel = 0;
constexpr int XzHighestLevel = 9;

// The largest LZMA2 dictionary a block gets, whatever its level and size: a launcher's
// decoding thread holds one block's dictionary, so blocks larger than this (a group's)
// keep the launcher's memory that of 8 MiB blocks.
constexpr uint32_t XzDictionaryLimit = 8u << 20;

// The bytes of a stream header (XzStreamHeaderSize of them); the stream header of every
// stream is the same. False only when liblzma refuses.
bool XzStreamHeader(unsigned char* header);

// The most memory one block encoder takes at `level` for blocks of up to `blockSize`
// bytes, its input and output buffers not counted.
uint64_t XzEncoderMemory(int level, size_t blockSize);

// The most bytes a block of `size` bytes can take.
size_t XzBlockBound(size_t size);

enum class XzBlockStatus { Done, OutOfMemory, Failed };

// Encodes the `size` bytes at `data` (at least 1, below 4 GiB) as one whole block at
// `level`, with the x86 filter in front when `x86` and the dictionary cut to
// XzDictionaryCap(size) and to XzDictionaryLimit, into `block`; `unpaddedSize` is the block's size
// as the index records it. With OutOfMemory or Failed, `block` holds nothing of use.
XzBlockStatus EncodeXzBlock(const unsigned char* data, size_t size, int level, bool x86,
                            std::vector<unsigned char>& block, uint64_t& unpaddedSize);

// The end of one stream: the index of its blocks and the stream footer.
class XzStreamEnd {
 public:
  // Adds the next block, as EncodeXzBlock gave it, of `uncompressedSize` bytes.
  void AddBlock(uint64_t unpaddedSize, uint64_t uncompressedSize);

  // The index and the footer for the blocks added. False only when liblzma or the heap
  // refuses; `bytes` then holds nothing of use.
  bool Encode(std::vector<unsigned char>& bytes) const;

 private:
  struct Record {
    uint64_t unpaddedSize;
    uint64_t uncompressedSize;
  };
  std::vector<Record> records_;
};

#endif  // STAGELIFT_PACK_XZ_ENCODER_H_
