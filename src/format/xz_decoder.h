// Decoding the blocks of an .xz stream whose framing CheckXzStream found sound, each into
// its place in the file's contents, with liblzma's raw LZMA2 and x86 decoders: the
// framing is this system's own account (xz_stream.h), so nothing else of liblzma's
// stream machinery is linked into the launcher.
//
// Memory: the stored bytes and the contents are the caller's, as for a zlib row; a
// block's decoder holds a dictionary of the size its header claims but no larger than
// the block itself (XzBlock::dictionarySize), and frees it when the block is done. A
// dictionary that cannot be allocated is the fault Memory.
#ifndef STAGELIFT_FORMAT_XZ_DECODER_H_
#define STAGELIFT_FORMAT_XZ_DECODER_H_

#include <lzma.h>
#include <stdint.h>

#include "format/xz_stream.h"

// The raw filter chain that decodes `block`'s data: x86 with its start offset when the
// block has it, then LZMA2 with the block's decoding dictionary. `filters` points into
// the chain's own options, so a decoder made from it must not outlive the chain.
struct XzBlockFilterChain {
  explicit XzBlockFilterChain(const XzBlock& block);
  XzBlockFilterChain(const XzBlockFilterChain&) = delete;
  XzBlockFilterChain& operator=(const XzBlockFilterChain&) = delete;

  lzma_options_lzma lzma2 = {};
  lzma_options_bcj x86 = {};
  lzma_filter filters[3] = {};
};

// Decodes `block` of `stream` into contents + block.uncompressedOffset and checks its
// CRC64. None when the block's data ends exactly at its compressed size, produced
// exactly its uncompressed size and the check matches; otherwise the fault (Data,
// DataSize, Check or Memory), and the block's part of `contents` holds nothing of use.
// Touches no other part of `contents`, so blocks may be decoded at once on several
// threads.
XzFault DecodeXzBlock(const XzStream& stream, const XzBlock& block, unsigned char* contents);

// How a row's blocks are decoded: all of `stream`'s blocks into `contents` (room for the
// row's size), None when every block decoded and checked, otherwise the first fault
// found. The launcher passes one that decodes them side by side.
using XzBlocksDecoder = XzFault (*)(const XzStream& stream, unsigned char* contents);

// The blocks one after another on the calling thread; stops at the first fault.
XzFault DecodeXzBlocksInOrder(const XzStream& stream, unsigned char* contents);

// Checks the framing of the `storedSize` bytes at `stored` against a row of
// `inflatedSize` bytes (CheckXzStream), then decodes its blocks into `contents` (room
// for exactly `inflatedSize` bytes) with `decodeBlocks`. None when the whole row
// decoded and checked; otherwise the first fault, and `contents` holds nothing of use.
XzFault DecodeXzStoredStream(const unsigned char* stored, uint32_t storedSize,
                             unsigned char* contents, uint32_t inflatedSize,
                             XzBlocksDecoder decodeBlocks = DecodeXzBlocksInOrder);

#endif  // STAGELIFT_FORMAT_XZ_DECODER_H_
