// The packer's .xz streams: one per stored file, made of blocks that the workers encode
// side by side and that the writer joins in order.
//
// A stream as the packer writes it, and as the launcher takes it: the stream header with
// a CRC64 check; one block for every pieceSize bytes of the file (the last shorter; a
// file of no bytes has none), each header holding both its compressed and its
// uncompressed size and the filter chain [LZMA2] or [x86, LZMA2] (the x86 filter without
// a start offset), with a dictionary no larger than the block rounded up to a size
// LZMA2 can state (at least 4 KiB); then the index and the stream footer. No stream
// padding, nothing after it. A block is encoded on its own, without the bytes before it,
// so the bytes depend only on the data, the level, the x86 choice, the block size and
// liblzma's version.
#ifndef STAGELIFT_PACK_XZ_STREAM_H_
#define STAGELIFT_PACK_XZ_STREAM_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

// xz's presets: 0 is the fastest, 9 the smallest.
constexpr int XzLowestLevel = 0;
constexpr int XzHighestLevel = 9;

// The bytes of a stream header; the stream header of every stream is the same. False
// only when liblzma refuses.
constexpr size_t XzStreamHeaderSize = 12;
bool XzStreamHeader(unsigned char header[XzStreamHeaderSize]);

// The dictionary a block of `size` bytes is given at most: `size` rounded up to the next
// size LZMA2 can state (2^n or 2^n + 2^(n-1)), at least 4 KiB.
uint32_t XzDictionaryCap(uint64_t size);

// The most memory one block encoder takes at `level` for blocks of up to `blockSize`
// bytes, its input and output buffers not counted.
uint64_t XzEncoderMemory(int level, size_t blockSize);

// The most bytes a block of `size` bytes can take.
size_t XzBlockBound(size_t size);

enum class XzBlockStatus { Done, OutOfMemory, Failed };

// Encodes the `size` bytes at `data` (at least 1) as one whole block at `level`, with the
// x86 filter in front when `x86`, into `block`; `unpaddedSize` is the block's size as
// the index records it. With OutOfMemory or Failed, `block` holds nothing of use.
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

#endif  // STAGELIFT_PACK_XZ_STREAM_H_
