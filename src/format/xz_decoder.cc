/*
 * Turns a checked .xz stream into a row's contents. DecodeXzStoredStream has the framing checked
 * first, then hands the resulting XzStream to a block decoder; the default one walks the blocks in
 * order and runs each through a raw liblzma filter chain. Blocks are read straight from
 * stream.stored, so the stream must be one checked from memory, not through a StoredBytes source.
 */
#include "format/xz_decoder.h"

#include <lzma.h>

#include "format/little_endian.h"

XzBlockFilterChain::XzBlockFilterChain(const XzBlock& block) {
  lzma2.dict_size = block.dictionarySize;
  x86.start_offset = block.x86StartOffset;
  int last = 0;
  if (block.x86) {
    filters[last].id = LZMA_FILTER_X86;
    filters[last++].options = &x86;
  }
  filters[last].id = LZMA_FILTER_LZMA2;
  filters[last].options = &lzma2;
  // liblzma finds the chain's end by this entry: filters[1] without x86, filters[2] with it.
  filters[last + 1].id = LZMA_VLI_UNKNOWN;
}

XzFault DecodeXzBlock(const XzStream& stream, const XzBlock& block, unsigned char* contents) {
  XzBlockFilterChain chain(block);
  size_t consumed = 0, produced = 0;
  unsigned char* out = contents + block.uncompressedOffset;
  lzma_ret result =
      lzma_raw_buffer_decode(chain.filters, nullptr, stream.stored + block.dataOffset, &consumed,
                             block.compressedSize, out, &produced, block.uncompressedSize);
  switch (result) {
    case LZMA_OK:
      break;
    case LZMA_MEM_ERROR:
      return XzFault::Memory;
    case LZMA_BUF_ERROR:
      return XzFault::DataSize;
    default:
      return XzFault::Data;
  }
  // The data's end marker came before its last stored byte: bytes the decoder never read.
  if (consumed != block.compressedSize || produced != block.uncompressedSize) {
    return XzFault::DataSize;
  }
  const unsigned char* check = stream.stored + block.checkOffset;
  // The low half comes first; the high half is widened before the shift, since shifting 32 bits by
  // 32 is undefined.
  uint64_t expected = LoadU32(check) | static_cast<uint64_t>(LoadU32(check + 4)) << 32;
  if (lzma_crc64(out, produced, 0) != expected) return XzFault::Check;
  return XzFault::None;
}

XzFault DecodeXzBlocksInOrder(const XzStream& stream, unsigned char* contents) {
  XzBlockWalk walk(stream);
  XzBlock block;
  XzFault fault;
  while (walk.Next(block, fault)) {
    fault = DecodeXzBlock(stream, block, contents);
    if (fault != XzFault::None) return fault;
  }
  // Next set this when it returned false: None after the last block, otherwise the walk's own
  // fault.
  return fault;
}

XzFault DecodeXzStoredStream(const unsigned char* stored, uint32_t storedSize,
                             unsigned char* contents, uint32_t inflatedSize,
                             XzBlocksDecoder decodeBlocks) {
  XzStream stream;
  XzFault fault = CheckXzStream(stored, storedSize, inflatedSize, stream);
  if (fault != XzFault::None) return fault;
  return decodeBlocks(stream, contents);
}
